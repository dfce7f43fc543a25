// The whole road of a direct connection: Warden in console mode with direct
// connections turned on by its settings import file, a tray agent on a
// private X server, and a Python viewer that connects over TCP, is routed to
// the remote-control agent Warden starts, and decodes the screen.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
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

#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"
#include "Support/ZX11TestPattern.h"

namespace {

using warden_test::Folder;
using warden_test::Process;

constexpr double kStartSeconds = 60.0;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint32_t kFlatColour = 0x3366CC;
// A custom code, so that the test knows it without reading any log.
constexpr char kAccessCode[] = "Qz4821";

std::string sourceDir() {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    return source ? source : ".";
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool isWritten = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && isWritten && chmod(path.c_str(), mode) == 0;
}

std::string readFile(const std::string& path) {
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
void filesBelow(const std::string& folder, std::vector<std::string>& files) {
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
void endProcessesNaming(const std::string& folder) {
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

bool paintFlat(const std::string& display, uint32_t colour) {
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

class WardenDirectViewerTest : public ::testing::Test {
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
        // Direct connections are off unless the settings turn them on.
        const std::string settings = "enable_direct_connections=true\ndirect_port=" + std::to_string(m_port) +
                                     "\nenable_cloud_connections=false\nshould_connect_after_start=true\n"
                                     "access_code_type=custom\naccess_code_value=" + kAccessCode + "\n";
        ASSERT_TRUE(writeFile(m_folder / "settings.tlasettings", settings, 0600));
        ASSERT_TRUE(paintFlat(m_xvfb.name(), kFlatColour));

        m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{},
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"HOME", m_folder.path()}, {"DISPLAY", m_xvfb.name()}});
        ASSERT_TRUE(m_warden->isStarted());
        ASSERT_TRUE(m_warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(m_port), kStartSeconds))
            << m_warden->output();
        // The tray agent of the session, in the session's environment.
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string& variable :
             m_folder.environment({{"DISPLAY", m_xvfb.name()}, {"HOME", m_folder.path()}, {"NO_AT_BRIDGE", "1"},
                                   {"LANG", "C.UTF-8"}}))
            argv.push_back(variable);
        argv.push_back(agent);
        argv.push_back("--tray");
        m_tray = std::make_unique<Process>(argv);
        ASSERT_TRUE(m_tray->isStarted());
        ASSERT_TRUE(m_warden->waitFor("RPC: got message: updateState.", kStartSeconds)) << m_warden->output();
    }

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

// A viewer sees the screen through Warden and the agent it starts; after it
// drops, both keep serving and a second viewer does the same. No log holds
// the access code.
TEST_F(WardenDirectViewerTest, ViewersSeeTheScreenOneAfterTheOther) {
    EXPECT_EQ(watchOnce("first"), "");
    EXPECT_EQ(watchOnce("second"), "");
    // Reading what Warden printed so far (its pipe is read only while waiting).
    EXPECT_TRUE(m_warden->waitFor("Access code is valid", kStartSeconds)) << m_warden->output();

    std::vector<std::string> logs;
    filesBelow(m_folder / "Logs", logs);
    filesBelow(m_folder / "config", logs);
    std::vector<std::string> texts = {m_warden->output(), m_tray->output()};
    for (const std::string& path : logs) {
        if (path.find("/registry/") == std::string::npos)  // the settings store, not a log
            texts.push_back(readFile(path));
    }
    for (const std::string& text : texts)
        EXPECT_EQ(text.find(kAccessCode), std::string::npos) << text.substr(0, 2000);
}

}  // namespace

namespace {

// Six wrong access codes from one address earn a ban; the right code during
// the ban is refused, and no attempt leaves the code in Warden's output.
TEST_F(WardenDirectViewerTest, WrongCodesEarnABanThatRefusesTheRightCode) {
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/Service/Connection/connection_viewer.py"});
    ASSERT_TRUE(viewer.isStarted());
    const std::string auth = "auth " + std::to_string(m_port) + " 5 ";
    std::string refusals;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        ASSERT_TRUE(viewer.writeLine(auth + "Wrong" + std::to_string(attempt)));
        refusals += "methods 6 5 9 result -1 -\n";
    }
    // The right code right after the sixth refusal, well inside the ban.
    ASSERT_TRUE(viewer.writeLine(auth + kAccessCode));
    ASSERT_TRUE(viewer.waitFor(refusals + "methods 6 5 9 result -8 -\n", kStartSeconds, talkers())) << viewer.output();
    ASSERT_TRUE(viewer.writeLine("quit"));
    (void)viewer.waitForExit(kStartSeconds);
    EXPECT_TRUE(m_warden->waitFor("Failed 5 attempt, preparing to ban id tcp://127.0.0.1", kStartSeconds))
        << m_warden->output();
    EXPECT_EQ(m_warden->output().find(kAccessCode), std::string::npos);
}

}  // namespace

namespace {

// Where the X server's pointer is, {-1, -1} when it cannot be asked.
std::pair<int, int> pointerOf(const std::string& display) {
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

// The viewer's mouse move through the service reaches the X server.
TEST_F(WardenDirectViewerTest, ViewerMovesThePointer) {
    for (const auto& [x, y] : {std::pair<int, int>{123, 456}, std::pair<int, int>{1900, 7}}) {
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py",
                        std::to_string(m_port), kAccessCode, std::to_string(x), std::to_string(y)});
        ASSERT_TRUE(viewer.waitFor("open-input 6 0", kStartSeconds, talkers())) << viewer.output();
        ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
        EXPECT_EQ(pointerOf(m_xvfb.name()), std::make_pair(x, y)) << viewer.output();
        EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
    }
}

}  // namespace

namespace {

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

// Text the viewer types through the service reaches the focused window.
TEST_F(WardenDirectViewerTest, ViewerTypesIntoTheFocusedWindow) {
    KeyRecorder recorder(m_xvfb.name());
    ASSERT_TRUE(recorder.isValid());
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py", std::to_string(m_port),
                    kAccessCode, "50", "50", "Hello E2E"});
    ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(recorder.waitForText("Hello E2E", kStartSeconds), "Hello E2E") << viewer.output();
}

}  // namespace

namespace {

// The same road over the service's ZUDP listener, which listens on the
// machine's interface addresses only (never loopback): the viewer reaches
// it on the first IPv4 address the service announces, and sees the screen
// and moves the pointer.
TEST_F(WardenDirectViewerTest, ViewerSeesAndMovesThePointerOverZUDP) {
    const std::string port = std::to_string(m_port);
    const std::string announce = "starting local ZUDP server at ";
    (void)m_warden->waitFor(announce, 5.0);  // none when the machine has no interface address
    std::string address;
    const std::string output = m_warden->output();
    for (size_t at = output.find(announce); at != std::string::npos && address.empty();
         at = output.find(announce, at + 1)) {
        const size_t start = at + announce.size();
        const std::string endpoint = output.substr(start, output.find('\n', start) - start);
        if (endpoint.find(':') == endpoint.rfind(':') && endpoint.ends_with(":" + port))
            address = endpoint.substr(0, endpoint.find(':'));
    }
    if (address.empty())
        GTEST_SKIP() << "The machine has no IPv4 interface address for a ZUDP listener.";
    const std::string target = "zudp:" + address + ":" + port;
    EXPECT_EQ(watchOnce("zudp", target), "");
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py", target, kAccessCode,
                    "321", "654"});
    ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(pointerOf(m_xvfb.name()), std::make_pair(321, 654)) << viewer.output();
    EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
    EXPECT_TRUE(m_warden->waitFor("zudp://" + address, kStartSeconds)) << m_warden->output();
}

}  // namespace

namespace {

// A photograph-like picture: smooth light and shade with fine grain, which
// the tile codec sends as DCT tiles, on a part of the flat screen (the
// Python decoder is too slow for frames of photograph alone).
uint32_t photographAt(int x, int y) {
    if (x < 400 || x >= 1040 || y < 200 || y >= 560)
        return kFlatColour;
    const double light = 40.0 * std::sin(x / 97.0 + y / 151.0) + 30.0 * std::sin(std::hypot(x - 700, y - 400) / 45.0);
    const uint32_t grain = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
    uint32_t pixel = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const double base = 120.0 + 25.0 * channel + light * (1.0 - 0.3 * channel);
        const double value = base + static_cast<double>((grain >> (channel * 5)) & 15) - 7.5;
        pixel = (pixel << 8) | static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 255.0)));
    }
    return pixel;
}

// The viewer decodes a photograph within the codec's quality floor; a
// rectangle then painted across it and the flat screen shows in the changed tiles of a following frame,
// and the picture after it equals the screen again.
TEST_F(WardenDirectViewerTest, ViewerSeesAPhotographAndThenAPaintedRectangle) {
    constexpr int kX = 901, kY = 451, kW = 317, kH = 203;  // half on the photograph
    constexpr uint32_t kRectColour = 0xE0301A;
    std::string expected(size_t(kWidth) * kHeight * 3, '\0');
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t pixel = photographAt(x, y);
            for (int channel = 0; channel < 3; ++channel)
                expected[(size_t(y) * kWidth + x) * 3 + channel] = char((pixel >> (16 - 8 * channel)) & 255);
        }
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_xvfb.name().c_str()), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    Display* connection = display.get();
    ASSERT_TRUE(ZX11PaintPixels(connection, photographAt));
    const std::string folder = m_folder / "photograph";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    char colour[8];
    std::snprintf(colour, sizeof colour, "%06X", kRectColour);
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", std::to_string(m_port),
                    kAccessCode, folder, std::to_string(kX), std::to_string(kY), std::to_string(kW),
                    std::to_string(kH), colour});
    ASSERT_TRUE(viewer.waitFor("frame 1 markers", kStartSeconds, talkers())) << viewer.output() << m_warden->output();
    EXPECT_EQ(viewer.output().find("rect-seen"), std::string::npos);

    const int screen = DefaultScreen(connection);
    XSetForeground(connection, DefaultGC(connection, screen), kRectColour);
    XFillRectangle(connection, DefaultRootWindow(connection), DefaultGC(connection, screen), kX, kY, kW, kH);
    XSync(connection, False);
    for (int y = kY; y < kY + kH; ++y)
        for (int x = kX; x < kX + kW; ++x)
            for (int channel = 0; channel < 3; ++channel)
                expected[(size_t(y) * kWidth + x) * 3 + channel] = char((kRectColour >> (16 - 8 * channel)) & 255);
    ASSERT_TRUE(writeFile(folder + "/expected", expected, 0600));
    // The picture is written at the end of the frame that showed it.
    ASSERT_TRUE(viewer.waitFor("rect-seen\nframe ", kStartSeconds, talkers())) << viewer.output();
    ASSERT_TRUE(viewer.waitFor(" markers", kStartSeconds, talkers())) << viewer.output();
    const std::string seen = viewer.output();
    int frame = std::atoi(seen.c_str() + seen.find("rect-seen\nframe ") + std::strlen("rect-seen\nframe "));
    // Later frames refine the photograph's tiles: the picture must reach the
    // quality floor within the time and keep the rectangle.
    const double end = warden_test::monotonicNow() + kStartSeconds;
    std::string verdict;
    do {
        Process check({"/usr/bin/python3", sourceDir() + "/tests/Engine/TLP/Video/tlp_video_picture_viewer.py",
                       "check", folder, std::to_string(kWidth), std::to_string(kHeight)});
        (void)check.waitForExit(kStartSeconds);  // its verdict is what it printed
        verdict = check.output();
    } while (verdict != "same\n" && viewer.waitFor("frame " + std::to_string(++frame) + " markers",
                                                   end - warden_test::monotonicNow()));
    EXPECT_EQ(verdict, "same\n") << viewer.output();
    viewer.signal(SIGKILL);
    (void)viewer.waitForExit(kStartSeconds);
}

}  // namespace

namespace {

// Viewers that vanish mid-handshake, mid-frame and mid-input, send garbage
// before the hello and after routing, offer malformed access codes and open
// a channel nobody serves: each one ends, the service and the agent then
// serve the next viewer, and no log holds the access code or a session key.
TEST_F(WardenDirectViewerTest, MisbehavingViewersLeaveTheServiceServing) {
    std::vector<std::string> keys;
    std::string said;
    for (const char* mode : {"cut-hello", "garbage-hello", "cut-auth", "bad-codes", "garbage-auth", "no-channel",
                             "cut-frame", "cut-input"}) {
        SCOPED_TRACE(mode);
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_bad_viewer.py",
                        std::to_string(m_port), kAccessCode, mode});
        EXPECT_TRUE(viewer.waitFor(std::string("ended ") + mode, kStartSeconds, talkers())) << viewer.output();
        EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
        const std::string output = viewer.output();
        for (size_t at = output.find("key "); at != std::string::npos; at = output.find("key ", at + 1))
            keys.push_back(output.substr(at + 4, 32));
        said += output;
    }
    int refusals = 0;
    for (size_t at = said.find("\nresult -1\n"); at != std::string::npos; at = said.find("\nresult -1\n", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3) << said;
    EXPECT_NE(said.find("open 9 "), std::string::npos) << said;
    EXPECT_EQ(said.find("open 9 0"), std::string::npos) << said;
    EXPECT_EQ(keys.size(), 4u) << said;

    EXPECT_EQ(watchOnce("after"), "");

    std::vector<std::string> logs;
    filesBelow(m_folder / "Logs", logs);
    filesBelow(m_folder / "config", logs);
    std::vector<std::string> texts = {m_warden->output(), m_tray->output()};
    for (const std::string& path : logs) {
        if (path.find("/registry/") == std::string::npos)  // the settings store, not a log
            texts.push_back(readFile(path));
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(kAccessCode), std::string::npos) << text.substr(0, 2000);
        for (std::string key : keys) {
            std::string raw;  // the key's own 16 bytes
            for (size_t at = 0; at + 1 < key.size(); at += 2)
                raw.push_back(char(std::stoi(key.substr(at, 2), nullptr, 16)));
            EXPECT_EQ(text.find(raw), std::string::npos) << key;
            EXPECT_EQ(text.find(key), std::string::npos) << key;
            std::transform(key.begin(), key.end(), key.begin(), ::toupper);
            EXPECT_EQ(text.find(key), std::string::npos) << key;
        }
    }
}

}  // namespace
