#include "Service/Host/ZAppNapLogind.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Support/ZDebugCapture.h"

namespace {

// A private system bus with logind's mock (logind_mock.py beside this file),
// and DBUS_SYSTEM_BUS_ADDRESS pointing at it while the object lives.
class MockLogind {
public:
    MockLogind() {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/tests/Service/Host/logind_mock.py";
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
        m_address = readLine(std::chrono::seconds(30));
        if (!m_address.empty()) {
            const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
            m_hadPrevious = previous != nullptr;
            if (previous)
                m_previous = previous;
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        }
    }
    ~MockLogind() {
        if (!m_address.empty()) {
            if (m_hadPrevious)
                setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous.c_str(), 1);
            else
                unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        if (m_input >= 0)
            close(m_input);  // the helper tears the bus down at end of input
        if (m_pid > 0 && m_address.empty())
            kill(m_pid, SIGTERM);  // it never became ready
        if (m_pid > 0) {
            int status = 0;
            (void)waitpid(m_pid, &status, 0);
        }
        if (m_output >= 0)
            close(m_output);
    }
    bool isRunning() const { return !m_address.empty(); }

    // The number of inhibitors logind lists; -1 when it cannot be asked.
    int inhibitorCount() const {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0)
            return -1;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int count = -1;
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(ssssuu)") > 0) {
            count = 0;
            while (sd_bus_message_skip(reply, "(ssssuu)") > 0)
                ++count;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return count;
    }
    // Asks until logind lists the count or the deadline passes: logind sees
    // a dropped inhibitor when its own loop notices the closed descriptor.
    bool waitForInhibitorCount(int expected) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inhibitorCount() != expected) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        return true;
    }

private:
    std::string readLine(std::chrono::seconds limit) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            pollfd entry{m_output, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char c;
            if (read(m_output, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line += c;
        }
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_address;
    bool m_hadPrevious = false;
    std::string m_previous;
};

ZRef<ZAppNapLogind> makeAppNap() {
    ZRef<ZObject> object = ZAppNapLogind::create();
    return ZRef<ZAppNapLogind>(ZConformsTo<ZAppNapLogind>(object.get()));
}

TEST(ZAppNapLogindTest, OneInhibitorFromTheFirstActivityToTheLast) {
    MockLogind logind;
    if (!logind.isRunning()) {
        ASSERT_STRNE(std::getenv("CI"), "true") << "the mock logind did not start";
        GTEST_SKIP() << "no private bus with a mock logind";
    }
    ZRef<ZAppNapLogind> appNap = makeAppNap();
    appNap->endActivity();  // without an open activity: nothing
    EXPECT_EQ(appNap->activityCount(), 0u);

    appNap->beginActivity(nullptr);
    appNap->beginActivity(nullptr);
    ASSERT_TRUE(appNap->waitUntilInhibitorHeld(true, 20));
    EXPECT_EQ(logind.inhibitorCount(), 1);
    appNap->endActivity();
    EXPECT_EQ(appNap->activityCount(), 1u);
    EXPECT_TRUE(appNap->waitUntilInhibitorHeld(true, 0));
    EXPECT_EQ(logind.inhibitorCount(), 1);

    // The last end joins the thread, which has closed the inhibitor.
    appNap->endActivity();
    EXPECT_EQ(appNap->activityCount(), 0u);
    EXPECT_TRUE(appNap->waitUntilInhibitorHeld(false, 0));
    EXPECT_TRUE(logind.waitForInhibitorCount(0));

    // A new first activity takes a new inhibitor.
    appNap->beginActivity(nullptr);
    ASSERT_TRUE(appNap->waitUntilInhibitorHeld(true, 20));
    EXPECT_EQ(logind.inhibitorCount(), 1);
    appNap = nullptr;  // going away ends the activity's thread too
    EXPECT_TRUE(logind.waitForInhibitorCount(0));
}

TEST(ZAppNapLogindTest, WithoutABusTheFailureIsLogged) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string kept = previous ? previous : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/telvane-test-bus", 1);
    ZDebugCapture capture;
    ZRef<ZAppNapLogind> appNap = makeAppNap();
    appNap->beginActivity(nullptr);
    appNap->endActivity();  // joins the thread, which has logged by then
    EXPECT_EQ(capture.count("failed to change thread execution state."), 1u);
    EXPECT_FALSE(appNap->waitUntilInhibitorHeld(true, 0));
    if (previous)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
