#include "Service/Host/ZServiceManagerSystemd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::exitStatusOf;
using warden_test::Folder;
using warden_test::Process;

constexpr double kCommandSeconds = 60;

// A systemctl for a machine where systemd is not running: the unit's state
// lives in a folder, and start and stop wait as systemd's do. A start waits
// until the service is ready (the file "ready": its READY=1), a stop until
// it has ended (the file "stopped"); killed while waiting, the job carries
// on, as systemd's jobs outlive the client that asked for them. Every call
// is recorded in "calls".
constexpr char kFakeSystemctl[] = R"SH(#!/bin/bash
dir="$(dirname "$0")/../systemd"
echo "$*" >> "$dir/calls"
# systemd's record of a unit survives a client killed at any moment: the
# state is replaced by a rename, never left cut by a kill mid-write.
put() {
    echo "$1" > "$dir/state.$$" && mv -f "$dir/state.$$" "$dir/state"
}
state() {
    s=$(cat "$dir/state" 2>/dev/null || echo inactive)
    if [ "$s" = activating ] && [ -e "$dir/ready" ]; then s=active; fi
    if [ "$s" = deactivating ] && [ -e "$dir/stopped" ]; then s=inactive; fi
    put "$s"
    echo "$s"
}
case "$1" in
is-active)
    s=$(state)
    [ "$2" = --quiet ] || echo "$s"
    [ "$s" = active ];;
start)
    while [ "$(state)" = deactivating ]; do sleep 0.05; done
    [ "$(state)" = active ] && exit 0
    rm -f "$dir/stopped"
    put activating
    while [ "$(state)" = activating ]; do sleep 0.05; done;;
stop)
    [ "$(state)" = inactive ] && exit 0
    rm -f "$dir/ready"
    put deactivating
    while [ "$(state)" = deactivating ]; do sleep 0.05; done;;
*) ;;
esac
exit 0
)SH";

// The seconds of the day at which the program logged the first line holding
// the text ("HH:MM:SS.mmm" opens each line); -1 when there is none.
double loggedAt(const std::string& output, const std::string& text) {
    const size_t at = output.find(text);
    if (at == std::string::npos)
        return -1;
    const size_t start = output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(output.c_str() + start, "%2d:%2d:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600 + minutes * 60 + seconds;
}

// The time limits shrink to this share where a step waits for one to pass:
// start and uninstall 3 s, stop 12 s.
constexpr double kLimitScale = 0.1;
constexpr double kStartLimit = 30 * kLimitScale;
constexpr double kStopLimit = 120 * kLimitScale;
constexpr double kUninstallLimit = 30 * kLimitScale;

}  // namespace

TEST(ZServiceManagerSystemd, ExecStartEscapesSpecifiersAndRefusesNewLines) {
    struct Case {
        const char* line;
        bool isAccepted;
        const char* text;
    };
    const Case cases[] = {
        {"\"/opt/t/Warden\" --service", true, "\"/opt/t/Warden\" --service"},
        {"\"/opt/t/Warden\" --service \"100% $HOME\"", true, "\"/opt/t/Warden\" --service \"100%% $$HOME\""},
        {"\"/opt/t/Warden\" --service\nExecStartPre=/bin/sh", false, ""},
        {"\"/opt/t/Warden\" --service\r", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(ZServiceManagerSystemd::execStartText(c.line, text), c.isAccepted) << c.line;
        if (c.isAccepted) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// Where systemd runs, the commands write the unit and call systemctl; in dry
// run the calls are only logged. The unit systemd would load passes
// systemd-analyze verify.
TEST(ZServiceManagerSystemd, TheCommandsWriteAVerifiedUnitAndCallSystemctl) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::pair<std::string, std::string>> dryRun = {{"TELVANE_SYSTEMD_DRY_RUN", "1"}};
    const std::string unit = folder.machineRoot() + "/etc/systemd/system/TelvaneWarden.service";
    {
        Process install(folder, {"--service:install", "--zloglevel=info", "100% sure"}, dryRun);
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
        EXPECT_TRUE(install.saw("dry run: systemctl enable TelvaneWarden.service"));
    }
    const std::string text = ZReadFile(unit);
    for (const std::string& line :
         {std::string("Type=notify"), std::string("Restart=on-failure"), std::string("RestartSec=10000ms"),
          std::string("WantedBy=multi-user.target"),
          std::string("Description=Allows Telvane and Telvane Atrium to connect to this computer"),
          "ExecStart=\"" + folder.program() + "\" --service --zloglevel=info \"100%% sure\""}) {
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    {
        Process verify(std::vector<std::string>{"systemd-analyze", "verify", unit});
        EXPECT_EQ(verify.waitForExit(kCommandSeconds), 0) << verify.output();
    }

    struct Step {
        const char* command;
        int exitStatus;
        const char* line;
    };
    const Step steps[] = {
        {"--service:install", exitStatusOf(kZErrServiceExists), "command failed with result -550 Service: exists"},
        {"--service:query", 0, "  Start Type: 0x2"},
        {"--service:start", 0, "dry run: systemctl start TelvaneWarden.service"},
        {"--service:stop", 0, "Service is already stopped."},
        {"--service:uninstall", 0, "dry run: systemctl disable TelvaneWarden.service"},
        {"--service:uninstall", exitStatusOf(kZErrServiceDoesNotExist),
         "command failed with result -552 Service: does not exist"},
    };
    for (const Step& step : steps) {
        Process run(folder, {step.command}, dryRun);
        EXPECT_EQ(run.waitForExit(kCommandSeconds), step.exitStatus) << step.command;
        EXPECT_TRUE(run.saw(step.line)) << step.command << "\n" << run.output();
    }
    EXPECT_FALSE(ZPathExists(unit));
}

// The commands call the systemctl on PATH and honour their time limits: a
// start waits until the service is ready, a start or stop that does not
// finish in time answers -2 (Timeout) when its limit has passed and not
// much later, and an uninstall whose stop hangs gives up on the stop after
// its own, shorter limit and removes the unit all the same.
TEST(ZServiceManagerSystemd, StartAndStopWaitForSystemdWithinTheirTimeLimits) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const std::string bin = folder / "bin";
    const std::string state = folder / "systemd";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    ASSERT_TRUE(ZWriteFile(bin + "/systemctl", kFakeSystemctl));
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"TELVANE_SERVICE_MANAGER", "systemd"},
        {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")},
    };
    std::vector<std::pair<std::string, std::string>> shortLimits = environment;
    shortLimits.emplace_back("TELVANE_SERVICE_TIME_LIMIT_SCALE", std::to_string(kLimitScale));
    const std::string unit = folder.machineRoot() + "/etc/systemd/system/TelvaneWarden.service";
    {
        Process install(folder, {"--service:install"}, environment);
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
    }
    EXPECT_NE(ZReadFile(state + "/calls").find("enable TelvaneWarden.service\n"), std::string::npos);

    // A start that waits for the service: it becomes ready while systemctl waits.
    {
        Process start(folder, {"--service:start"}, environment);
        ASSERT_TRUE(start.waitFor("systemctl start TelvaneWarden.service", kCommandSeconds)) << start.output();
        ASSERT_TRUE(ZWriteFile(state + "/ready", ""));
        EXPECT_EQ(start.waitForExit(kCommandSeconds), 0) << start.output();
        EXPECT_TRUE(start.saw("Service started")) << start.output();
    }

    // The service does its part (ready, stopped) only where the step says so.
    struct Step {
        const char* command;
        int exitStatus;
        const char* line;
        double limit;   // 0: answers at once
        double before;  // it has answered before this long after asking
        const char* stateAfter;
    };
    const Step steps[] = {
        {"--service:start", exitStatusOf(kZErrServiceAlreadyRunning),
         "Cannot start the service because it is already running", 0, 0, "active"},
        {"--service:stop", exitStatusOf(kZErrTimeout), "Wait timed out", kStopLimit, kStopLimit + 3, "deactivating"},
        // Still stopping: the start waits behind the stop until its limit.
        {"--service:start", exitStatusOf(kZErrTimeout), "Timeout wait start", kStartLimit, kStopLimit, "deactivating"},
        {"--service:uninstall", 0, "service stop failed, still marking for delete", kUninstallLimit, kStopLimit,
         "deactivating"},
    };
    for (const Step& step : steps) {
        Process run(folder, {step.command}, step.limit > 0 ? shortLimits : environment);
        EXPECT_EQ(run.waitForExit(kCommandSeconds), step.exitStatus) << step.command << "\n" << run.output();
        EXPECT_TRUE(run.saw(step.line)) << step.command << "\n" << run.output();
        if (step.limit > 0) {
            // From the first question to systemd (the limit runs from just
            // before it) to the answer: the limit, and well below the next
            // larger one. The program's own log times leave out its start
            // and end.
            const double asked = loggedAt(run.output(), "systemctl is-active");
            double waited = loggedAt(run.output(), step.line) - asked;
            waited += waited < -43200 ? 86400 : 0;  // past midnight
            ASSERT_GE(asked, 0) << run.output();
            EXPECT_GE(waited, step.limit - 0.1) << step.command;
            EXPECT_LT(waited, step.before) << step.command;
        }
        EXPECT_EQ(ZReadFile(state + "/state"), std::string(step.stateAfter) + "\n") << step.command;
    }
    EXPECT_FALSE(ZPathExists(unit));
    const std::string calls = ZReadFile(state + "/calls");
    EXPECT_NE(calls.find("stop TelvaneWarden.service\ndisable TelvaneWarden.service\ndaemon-reload\n"),
              std::string::npos)
        << calls;
}
