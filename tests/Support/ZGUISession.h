// A private desktop session for GUI tests: Xvfb on a display it picks itself
// (-displayfd) at the DPI asked for (-dpi, and "Xft.dpi" through xrdb unless
// told not to), openbox as window manager (without its iconify animation), a
// session bus of its own (dbus-daemon --session on a socket in the session's
// folder) and the accessibility bus on it (at-spi-bus-launcher). Every
// process is started and stopped by its process id; nothing is inherited
// from the test's own desktop. Programs under test get environment()
// (DISPLAY and the bus) and are found with xdotool, read with pyatspi
// (readAccessible) and photographed with ImageMagick's import.
//
//   ZGUISession session;
//   Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = 144});
//   ... start the program with session.environment() ...
//   std::string window = session.waitForWindow("Telvane Agent", 30.0);
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"

// What a session runs.
struct ZGUISessionOptions {
    int dpi = 96;
    bool setsXftDPI = true;       // also "Xft.dpi" in the resource database
    bool hasWindowManager = true;  // openbox
    bool hasAccessibility = true;  // session bus and accessibility bus
};

class ZGUISession {
public:
    using Options = ZGUISessionOptions;

    ZGUISession() = default;
    ~ZGUISession() { stop(); }
    ZGUISession(const ZGUISession&) = delete;
    ZGUISession& operator=(const ZGUISession&) = delete;

    // False, with the reason in why, when a part could not start.
    bool start(std::string& why, const Options& options = Options()) {
        if (!m_folder.isValid()) {
            why = "no temporary folder";
            return false;
        }
        m_options = options;
        const std::string dpi = std::to_string(options.dpi);
        if (!m_xvfb.start(why, "1920x1080x24", {"-dpi", dpi}))
            return false;
        if (options.setsXftDPI) {
            std::ofstream(m_folder / "Xresources") << "Xft.dpi: " << dpi << "\n";
            std::string output;
            if (run({"/usr/bin/xrdb", "-display", display(), "-merge", m_folder / "Xresources"}, output) != 0) {
                why = "xrdb failed: " + output;
                return false;
            }
        }
        if (options.hasAccessibility) {
            m_bus = std::make_unique<warden_test::Process>(std::vector<std::string>{
                "/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
                "--address=unix:path=" + (m_folder / "bus"), "--print-address=1"});
            if (!m_bus->waitFor("\n", 20.0)) {
                why = "dbus-daemon did not start: " + m_bus->output();
                return false;
            }
            m_busAddress = m_bus->output().substr(0, m_bus->output().find('\n'));
            m_accessibility = std::make_unique<warden_test::Process>(
                withEnvironment({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}));
            if (!m_accessibility->isStarted()) {
                why = "at-spi-bus-launcher did not start";
                return false;
            }
        }
        if (options.hasWindowManager) {
            if (!writeWindowManagerSettings(why))
                return false;
            m_windowManager = std::make_unique<warden_test::Process>(
                withEnvironment({"/usr/bin/openbox", "--sm-disable", "--config-file", m_folder / "rc.xml"}));
            if (!m_windowManager->isStarted()) {
                why = "openbox did not start";
                return false;
            }
        }
        return true;
    }

    // Ends every part, newest first, each by its process id.
    void stop() {
        for (auto* part : {&m_windowManager, &m_accessibility, &m_bus}) {
            if (*part) {
                (*part)->signal(SIGTERM);
                (void)(*part)->waitForExit(10.0);  // killed when it does not end in time
                part->reset();
            }
        }
        m_xvfb.stop();
    }

    const std::string& display() const { return m_xvfb.name(); }
    const std::string& busAddress() const { return m_busAddress; }
    const ZTemporaryDirectory& folder() const { return m_folder; }

    // What a program on this desktop needs: the display, the session bus
    // and the accessibility bridge turned on.
    std::vector<std::pair<std::string, std::string>> environment() const {
        std::vector<std::pair<std::string, std::string>> variables = {{"DISPLAY", display()}};
        if (!m_busAddress.empty()) {
            variables.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
            variables.emplace_back("NO_AT_BRIDGE", "");
            variables.emplace_back("GTK_A11Y", "");
        }
        return variables;
    }

    // The argument vector run through env with the session's variables.
    std::vector<std::string> withEnvironment(const std::vector<std::string>& argv) const {
        std::vector<std::string> full = {"/usr/bin/env", "-u", "NO_AT_BRIDGE", "-u", "GTK_A11Y", "-u",
                                         "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY"};
        for (const auto& [name, value] : environment()) {
            if (!value.empty())
                full.push_back(name + "=" + value);
        }
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    // Runs a tool on this desktop to its end; its exit status (-2 after the
    // seconds), its output in output.
    int run(const std::vector<std::string>& argv, std::string& output, double seconds = 30.0) const {
        warden_test::Process tool(withEnvironment(argv));
        const int status = tool.waitForExit(seconds);
        output = tool.output();
        return status;
    }

    // The id of the first visible window with that exact title, waiting up
    // to the seconds (xdotool's own wait); "" when none came.
    std::string waitForWindow(const std::string& title, double seconds) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string output;
        for (;;) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return std::string();
            const int status = search({"--sync", "--onlyvisible", "--name", "^" + title + "$"}, output, left);
            if (status == 0)
                return output.substr(0, output.find('\n'));
            if (status != kWindowGone)
                return std::string();
            // A window went away under the search (another one closing): the
            // search starts again with the time left.
        }
    }
    // Every visible window with that exact title now.
    std::vector<std::string> windows(const std::string& title) const {
        std::string output;
        std::vector<std::string> ids;
        // Searched again while windows go away under the search.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (search({"--onlyvisible", "--name", "^" + title + "$"}, output) == kWindowGone &&
               std::chrono::steady_clock::now() < deadline) {
        }
        size_t at = 0;
        while (at < output.size()) {
            const size_t end = output.find('\n', at);
            const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(line);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return ids;
    }

    // The accessible tree of the application with that process id, one
    // line a node: "role|name|states|x,y,w,h" (tests/Support/atspi_dump.py).
    std::string readAccessible(pid_t pid, double seconds = 30.0) const {
        std::string output;
        (void)run({"/usr/bin/python3", sourceDir() + "/tests/Support/atspi_dump.py",
                   std::to_string(pid)},
                  output, seconds);
        return output;
    }
    // Every line of such a tree whose node has the role, in tree order.
    static std::vector<std::string> accessibleNodes(const std::string& tree, const std::string& role) {
        std::vector<std::string> found;
        size_t start = 0;
        while (start < tree.size()) {
            size_t end = tree.find('\n', start);
            if (end == std::string::npos)
                end = tree.size();
            const std::string line = tree.substr(start, end - start);
            if (line.find("|" + role + "|") != std::string::npos)
                found.push_back(line);
            start = end + 1;
        }
        return found;
    }
    // The same once a node of that name is in the tree (a window that is
    // still coming), waiting up to 30 s on the application's events; the
    // tree as it was then in tree either way. False when the name never came.
    bool readAccessibleWith(pid_t pid, const std::string& name, std::string& tree, double seconds = 40.0) const {
        return run({"/usr/bin/python3", sourceDir() + "/tests/Support/atspi_dump.py", std::to_string(pid), "",
                    name},
                   tree, seconds) == 0;
    }

    // The window as PNG at the path (ImageMagick's import).
    bool screenshot(const std::string& window, const std::string& path) const {
        std::string output;
        return run({"/usr/bin/import", "-display", display(), "-window", window, path}, output) == 0;
    }

    // The screenshot against its reviewed reference (tests/Support/
    // compare_screenshot.py): same size, and at most the tolerated share of
    // pixels differing beyond ImageMagick's 10% fuzz. The verdict in report.
    static bool matchesReference(const std::string& shot, const std::string& reference, double tolerance,
                                 std::string& report) {
        warden_test::Process check(std::vector<std::string>{"/usr/bin/python3",
                                                            sourceDir() + "/tests/Support/compare_screenshot.py", shot,
                                                            reference, std::to_string(tolerance)});
        const int status = check.waitForExit(60.0);
        report = check.output();
        return status == 0;
    }

private:
    // What search answers when a window went away while xdotool looked at
    // it: xdotool (up to 2016) takes that X error for a fatal one, ends with
    // 1 and prints "BadWindow", and the search has to be made again.
    static constexpr int kWindowGone = -3;

    // xdotool search with the arguments: its exit status, or kWindowGone.
    int search(const std::vector<std::string>& arguments, std::string& output, double seconds = 30.0) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool", "search"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int status = run(argv, output, seconds);
        if (status != 0 && output.find("BadWindow") != std::string::npos)
            return kWindowGone;
        return status;
    }

    // The system's openbox settings with the iconify animation off, in the
    // session's folder: an animated (de)iconify moves the frame for a while
    // after the window's state has changed, and a test reading the window's
    // place then reads a point of the animation.
    bool writeWindowManagerSettings(std::string& why) const {
        const char* kSystem = "/etc/xdg/openbox/rc.xml";
        std::ifstream in(kSystem);
        if (!in) {
            why = std::string("no ") + kSystem;
            return false;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string off = "<animateIconify>no</animateIconify>";
        const size_t element = text.find("<animateIconify>");
        const size_t end = text.find("</animateIconify>", element);
        const size_t theme = text.find("<theme>");
        if (element != std::string::npos && end != std::string::npos)
            text.replace(element, end + std::strlen("</animateIconify>") - element, off);
        else if (theme != std::string::npos)
            text.insert(theme + std::strlen("<theme>"), off);
        else {
            why = std::string(kSystem) + " has no theme section";
            return false;
        }
        std::ofstream out(m_folder / "rc.xml");
        out << text;
        out.close();
        if (!out) {
            why = "the openbox settings could not be written";
            return false;
        }
        return true;
    }

    static std::string sourceDir() {
        const char* dir = std::getenv("TELVANE_SOURCE_DIR");
        return dir ? dir : ".";
    }

    ZTemporaryDirectory m_folder;
    ZXvfbServer m_xvfb;
    Options m_options;
    std::unique_ptr<warden_test::Process> m_bus;
    std::unique_ptr<warden_test::Process> m_accessibility;
    std::unique_ptr<warden_test::Process> m_windowManager;
    std::string m_busAddress;
};

// Starts the session or leaves the test: skipped, or failed under CI=true.
#define Z_START_GUI_OR_SKIP(session, ...)                                       \
    do {                                                                        \
        std::string zGUIWhy_;                                                   \
        if (!(session).start(zGUIWhy_, ##__VA_ARGS__)) {                        \
            if (ZXvfbServer::mustRun())                                         \
                FAIL() << "the GUI session could not start: " << zGUIWhy_;      \
            GTEST_SKIP() << "the GUI session could not start: " << zGUIWhy_;    \
        }                                                                       \
    } while (0)
