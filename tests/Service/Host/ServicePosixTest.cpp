#include "Service/Host/ServicePosix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/System/ZFirewallRule.h"
#include "ArborFoundation/System/ZFirewallRuler.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::exitStatusOf;
using warden_test::Folder;
using warden_test::Process;

// ASan builds start slowly; every wait below ends as soon as its event comes.
constexpr double kCommandSeconds = 60;
constexpr char kRecord[] = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/TelvaneWarden/";

ZRef<ZString> Z(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

ZRef<ZObject> registryValue(const std::string& path) { return ZFileManagerRegistry::manager()->valueAtPath(Z(path).get()); }

std::string recordText(const char* name) {
    ZRef<ZObject> value = registryValue(std::string(kRecord) + name);
    ZString* text = ZConformsTo<ZString>(value.get());
    return text ? text->UTF8String() : "<none>";
}

int64_t recordNumber(const char* name) {
    ZRef<ZObject> value = registryValue(std::string(kRecord) + name);
    ZNumber* number = ZConformsTo<ZNumber>(value.get());
    return number ? number->longLongValue() : -1;
}

void setRecordNumber(const char* name, uint32_t value) {
    ASSERT_TRUE(ZFileManagerRegistry::manager()
                    ->setValueAtPath(ZNumber::numberWithUnsignedInt(value).get(), Z(std::string(kRecord) + name).get())
                    .ok());
}

// Waits until the condition holds, looking again at each change in the
// folder (a hive file replaced), up to the seconds.
bool waitForRegistry(const std::string& folder, const std::function<bool()>& condition, double seconds) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        return false;
    const double end = warden_test::monotonicNow() + seconds;
    bool holds = condition();
    while (!holds) {
        const int left = static_cast<int>((end - warden_test::monotonicNow()) * 1000);
        if (left <= 0)
            break;
        pollfd entry{watch, POLLIN, 0};
        if (poll(&entry, 1, left) > 0) {
            char buffer[4096];
            while (read(watch, buffer, sizeof buffer) > 0) {
            }
        }
        holds = condition();
    }
    close(watch);
    return holds;
}

// Running, not ended (a process whose parent has not reaped it yet has).
bool isAlive(pid_t pid) {
    const std::string stat = ZReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return pid > 0 && end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0 &&
           stat.compare(end + 2, 1, "X") != 0;
}

uint32_t modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0xFFFFFFFFu;
}

// The names of the firewall rules of the program in the rule store.
std::vector<std::string> firewallRulesOf(const std::string& program) {
    std::vector<std::string> names;
    ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
    ZRef<ZArray> rules = ruler ? ruler->rules() : nullptr;
    for (uint64_t i = 0; rules && i < rules->count(); ++i) {
        ZFirewallRule* rule = ZConformsTo<ZFirewallRule>(rules->objectAtIndexUnretained(i));
        ZRef<ZString> app = rule ? rule->appName() : nullptr;
        if (app && program == app->UTF8String() && rule->direction() == kZFirewallDirectionIn &&
            rule->action() == kZFirewallActionAllow && rule->isEnabled())
            names.push_back(std::string(rule->name()->UTF8String()) + "/" + std::to_string(rule->protocol()));
    }
    return names;
}

}  // namespace

TEST(ServicePosix, TheInstalledCommandLineQuotesOnlyWhatHoldsASpace) {
    struct Case {
        std::vector<std::string> arguments;
        bool isAccepted;
        const char* line;
    };
    const Case cases[] = {
        {{}, true, "\"/opt/t w/Warden\" --service"},
        {{"--zloglevel=info"}, true, "\"/opt/t w/Warden\" --service --zloglevel=info"},
        {{"--zlogfile=debug,/var/log/a b.log", "x"}, true,
         "\"/opt/t w/Warden\" --service \"--zlogfile=debug,/var/log/a b.log\" x"},
        {{"say \"hi\""}, false, ""},
        {{"line\nExecStartPre=/bin/sh"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        const bool isAccepted = ServicePosix::installCommandLine("/opt/t w/Warden", c.arguments, line);
        EXPECT_EQ(isAccepted, c.isAccepted) << c.line;
        if (c.isAccepted) {
            EXPECT_EQ(line, c.line);
        }
    }
}

// The management commands against the supervisor's service record, in the
// order an administrator would give them, with their exit codes and lines.
TEST(ServicePosix, CommandsInstallQueryAndUninstallTheServiceRecord) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    {
        // A logging option before the command applies: no log file, the
        // lines on standard output (the folder is there for crash reports).
        Process query(folder, {"--zlog:stdout=debug", "--service:query"});
        EXPECT_EQ(query.waitForExit(kCommandSeconds), exitStatusOf(kZErrServiceDoesNotExist));
        EXPECT_TRUE(query.saw("command failed with result -552 Service: does not exist")) << query.output();
        EXPECT_FALSE(ZPathExists(folder / "Logs/WardenManager.log"));
        EXPECT_EQ(modeOf(folder / "Logs/CrashReports"), 0700u);
    }
    {
        Process install(folder, {"--service:install", "--zloglevel=info", "two words"});
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
        EXPECT_TRUE(install.saw("Service installed"));
    }
    EXPECT_EQ(recordText("ImagePath"), "\"" + folder.program() + "\" --service --zloglevel=info \"two words\"");
    EXPECT_EQ(recordText("Description"), ServicePosix::kServiceDescription);
    EXPECT_EQ(recordText("DisplayName"), ServicePosix::kServiceDisplayName);
    EXPECT_EQ(recordNumber("Start"), 2);
    EXPECT_EQ(recordNumber("RestartDelay"), 10000);
    EXPECT_EQ(firewallRulesOf(folder.program()),
              (std::vector<std::string>{"Telvane Agent Service TCP/6", "Telvane Agent Service UDP/17"}));
    // The option after the install command was not applied: the log file
    // is there, private to its owner.
    EXPECT_EQ(modeOf(folder / "Logs"), 0700u);
    EXPECT_EQ(modeOf(folder / "Logs/WardenManager.log"), 0600u);

    struct Step {
        std::vector<std::string> arguments;
        int exitStatus;
        const char* line;
    };
    const Step steps[] = {
        {{"--service:install"}, exitStatusOf(kZErrServiceExists), "command failed with result -550 Service: exists"},
        {{"--zlog:stdout=debug", "--service:query"}, 0, "  Type: 0x10"},
        {{"--unknown", "--service:query"}, 0, "  Start Type: 0x2"},
        {{"--service:stop"}, 0, "Service is already stopped."},
        {{"--service:uninstall"}, 0, "Service deleted"},
        {{"--service:uninstall"}, exitStatusOf(kZErrServiceDoesNotExist),
         "command failed with result -552 Service: does not exist"},
    };
    for (const Step& step : steps) {
        Process run(folder, step.arguments);
        EXPECT_EQ(run.waitForExit(kCommandSeconds), step.exitStatus) << step.arguments.back();
        EXPECT_TRUE(run.saw(step.line)) << step.arguments.back() << "\n" << run.output();
    }
    EXPECT_EQ(recordText("ImagePath"), "<none>");
    EXPECT_TRUE(firewallRulesOf(folder.program()).empty());
}

// Start, a second start, a crash of the service (restarted after the
// record's delay), stop and a second stop, through the supervisor.
TEST(ServicePosix, TheSupervisorStartsRestartsAndStopsTheService) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    {
        Process install(folder, {"--service:install"});
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
    }
    // The installed 10 s, shortened so that the restart is seen soon.
    setRecordNumber("RestartDelay", 200);
    {
        Process start(folder, {"--service:start"});
        ASSERT_EQ(start.waitForExit(kCommandSeconds), 0) << start.output();
        EXPECT_TRUE(start.saw("Service started successfully."));
    }
    EXPECT_EQ(recordNumber("State"), 4);
    const pid_t first = static_cast<pid_t>(recordNumber("ProcessId"));
    const pid_t supervisor = static_cast<pid_t>(recordNumber("SupervisorPid"));
    EXPECT_TRUE(isAlive(first));
    EXPECT_TRUE(isAlive(supervisor));
    {
        Process again(folder, {"--service:start"});
        EXPECT_EQ(again.waitForExit(kCommandSeconds), exitStatusOf(kZErrServiceAlreadyRunning));
    }

    kill(first, SIGKILL);
    EXPECT_TRUE(waitForRegistry(
        folder.machineRegistry(),
        [&] {
            // The process id first: a state read after it cannot be the
            // killed process's "running", which the supervisor replaced
            // before it recorded the new process.
            const int64_t pid = recordNumber("ProcessId");
            return pid > 0 && pid != first && recordNumber("State") == 4;
        },
        kCommandSeconds));
    const pid_t second = static_cast<pid_t>(recordNumber("ProcessId"));

    {
        Process stop(folder, {"--service:stop"});
        ASSERT_EQ(stop.waitForExit(kCommandSeconds), 0) << stop.output();
        EXPECT_TRUE(stop.saw("Service stopped successfully"));
    }
    EXPECT_EQ(recordNumber("State"), 1);
    EXPECT_EQ(recordNumber("SupervisorPid"), 0);
    EXPECT_FALSE(isAlive(second));
    EXPECT_FALSE(isAlive(supervisor));
    // The service ended through its own termination, as a service.
    const std::string log = ZReadFile(folder / "Logs/Warden.log");
    EXPECT_NE(log.find("SERVICE_CONTROL_STOP"), std::string::npos) << log;
    EXPECT_LT(log.rfind("appWillTerminate called"), log.rfind("Finished service app"));
    EXPECT_EQ(modeOf(folder / "Logs/Warden.log"), 0600u);
    {
        Process stop(folder, {"--service:stop"});
        EXPECT_EQ(stop.waitForExit(kCommandSeconds), 0);
        EXPECT_TRUE(stop.saw("Service is already stopped."));
    }
}

// A supervisor pid the system has given to another process since is never
// signalled: the start time recorded with it does not match.
TEST(ServicePosix, AStaleSupervisorPidIsNeverSignalled) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    {
        Process install(folder, {"--service:install"});
        ASSERT_EQ(install.waitForExit(kCommandSeconds), 0) << install.output();
    }
    Process bystander(std::vector<std::string>{"/bin/sleep", "60"});
    ASSERT_TRUE(bystander.isStarted());
    setRecordNumber("State", 4);
    setRecordNumber("SupervisorPid", static_cast<uint32_t>(bystander.pid()));
    setRecordNumber("SupervisorStart", 1);
    Process stop(folder, {"--service:stop"});
    EXPECT_EQ(stop.waitForExit(kCommandSeconds), 0);
    EXPECT_TRUE(stop.saw("Service is already stopped.")) << stop.output();
    EXPECT_TRUE(isAlive(bystander.pid()));
    EXPECT_EQ(recordNumber("State"), 1);
}

// A record that cannot be what install wrote is refused, logged, -1.
TEST(ServicePosix, ADamagedServiceRecordIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"no command line",
         [] { ASSERT_TRUE(ZFileManagerRegistry::manager()->removeItemAtPath(Z(std::string(kRecord) + "ImagePath").get()).ok()); }},
        {"a command line that is a number", [] { setRecordNumber("ImagePath", 7); }},
        {"another service type", [] { setRecordNumber("Type", 0x20); }},
        {"a state out of range", [] { setRecordNumber("State", 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.isValid());
        {
            Process install(folder, {"--service:install"});
            ASSERT_EQ(install.waitForExit(kCommandSeconds), 0);
        }
        c.damage();
        for (const char* command : {"--service:query", "--service:start"}) {
            Process run(folder, {command});
            EXPECT_EQ(run.waitForExit(kCommandSeconds), exitStatusOf(kZErrFail)) << command;
            EXPECT_TRUE(run.saw("is damaged")) << run.output();
        }
    }
}

// As a service, Warden tells its manager READY=1 once running and
// STOPPING=1 when SIGTERM asks it to stop, and terminates its application
// before it exits with 0.
TEST(ServicePosix, AsAServiceItReportsToTheServiceManagerAndStopsOnSIGTERM) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string socketPath = folder / "notify";
    Process manager(std::vector<std::string>{"/usr/bin/python3", std::string(source) + "/tests/Service/Host/notify_peer.py",
                                         socketPath});
    ASSERT_TRUE(manager.waitFor("listening", kCommandSeconds)) << manager.output();

    Process service(folder, {"--service"}, {{"NOTIFY_SOCKET", socketPath}});
    ASSERT_TRUE(manager.waitFor("READY=1", kCommandSeconds)) << service.output();
    ASSERT_TRUE(service.waitFor("starting local server at", kCommandSeconds)) << service.output();
    EXPECT_FALSE(manager.saw("STOPPING=1"));
    const std::string portPath = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
    ZRef<ZObject> port = registryValue(portPath);
    ASSERT_NE(ZConformsTo<ZNumber>(port.get()), nullptr);
    EXPECT_TRUE(service.waitFor("127.0.0.1:" + std::to_string(ZConformsTo<ZNumber>(port.get())->longLongValue()),
                                kCommandSeconds));

    service.signal(SIGTERM);
    EXPECT_TRUE(manager.waitFor("STOPPING=1", kCommandSeconds));
    EXPECT_EQ(service.waitForExit(kCommandSeconds), 0) << service.output();
    const std::string& out = service.output();
    EXPECT_LT(out.find("SERVICE_CONTROL_STOP"), out.find("daemon terminated"));
    EXPECT_LT(out.find("daemon terminated"), out.find("Finished service app"));
    EXPECT_EQ(registryValue(portPath), nullptr);
    EXPECT_EQ(modeOf(folder / "Logs/Warden.log"), 0600u);
}

// Started by hand, there is no service manager to run under: nothing is
// launched and the exit code is 0.
TEST(ServicePosix, WithoutAServiceManagerTheServiceDoesNotRun) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    Process service(folder, {"--service"});
    EXPECT_EQ(service.waitForExit(kCommandSeconds), 0);
    EXPECT_TRUE(service.saw("Finished service app")) << service.output();
    EXPECT_FALSE(service.saw("ServiceMain start"));
}

// A listener that cannot be made (a network namespace of its own whose
// loopback has no 127.0.0.1) fails the service's launch, and the process exits with a failure so
// that its manager restarts it.
TEST(ServicePosix, AFailedListenerEndsTheServiceWithAFailure) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    {
        Process probe(std::vector<std::string>{"unshare", "-n", "/bin/sh", "-c",
                                               "ip link set lo up && ip addr del 127.0.0.1/8 dev lo"});
        if (!probe.isStarted() || probe.waitForExit(kCommandSeconds) != 0)
            GTEST_SKIP() << "no network namespaces here";
    }
    Process service(folder, {"--service"}, {{"NOTIFY_SOCKET", "@telvane-test-unheard"}},
                    {"unshare", "-n", "/bin/sh", "-c", "ip link set lo up && ip addr del 127.0.0.1/8 dev lo && exec \"$0\" \"$@\""});
    EXPECT_EQ(service.waitForExit(kCommandSeconds), exitStatusOf(kZErrFail)) << service.output();
    EXPECT_TRUE(service.saw("failed to create listening socket"));
    EXPECT_TRUE(service.saw("appDidFinishLaunchWithOptions failed, notifying STOP"));
}

// In a console, SIGINT and SIGHUP end the run: the port each launch
// published is the one it listens on, and it is withdrawn at the end.
TEST(ServicePosix, ConsoleRunsPublishTheirPortAndEndOnSignals) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    const std::string portPath = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Process console(folder, {});
        ASSERT_TRUE(console.waitFor("starting local server at 127.0.0.1:", kCommandSeconds)) << console.output();
        ZRef<ZObject> port = registryValue(portPath);
        ASSERT_NE(ZConformsTo<ZNumber>(port.get()), nullptr);
        EXPECT_TRUE(console.waitFor(
            "starting local server at 127.0.0.1:" + std::to_string(ZConformsTo<ZNumber>(port.get())->longLongValue()),
            kCommandSeconds));
        console.signal(signal);
        EXPECT_EQ(console.waitForExit(kCommandSeconds), exitStatusOf(-1));
        EXPECT_TRUE(console.saw("daemon terminated"));
        EXPECT_EQ(registryValue(portPath), nullptr);
    }
}
