#include "Service/Host/ServicePosix.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/App/ZAppMain.h"
#include "ArborFoundation/App/ZCommandLine.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Logging/ZOutputStreamFileRotate.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZFirewallRule.h"
#include "ArborFoundation/System/ZFirewallRuler.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Crash/ZCrashHandler.h"
#include "Service/Host/TLWardenApp.h"
#include "Service/Host/ZServiceManager.h"
#include "Service/Host/ZServiceManagerSupervisor.h"
#include "Shared/App/TLCrashReporting.h"

namespace {

constexpr const char* kLogTag = "ServicePosix";
constexpr char kServiceArgument[] = "--service";
constexpr char kUninstallArgument[] = "--service:uninstall";
constexpr char kStartArgument[] = "--service:start";
constexpr char kStopArgument[] = "--service:stop";
constexpr char kQueryArgument[] = "--service:query";
// Set to a number above 0 and below 1, the commands' time limits below are
// that share of themselves (so a test sees them act without waiting long).
constexpr char kTimeLimitScaleVariable[] = "TELVANE_SERVICE_TIME_LIMIT_SCALE";
constexpr double kUninstallStopSeconds = 30;
constexpr double kStartSeconds = 30;
constexpr double kStopSeconds = 120;
constexpr double kRestartDelaySeconds = 10;
constexpr uint64_t kMemoryLogLines = 200;

// The signal that asked the run to stop, 0 before; set by the handler.
std::atomic<int> s_stopSignal{0};

void onStopSignal(int signal) { s_stopSignal.store(signal); }

void handleStopSignals(std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait of the main run loop ends early.
    for (int signal : signals)
        sigaction(signal, &action, nullptr);
}

double timeLimit(double seconds) {
    const char* text = std::getenv(kTimeLimitScaleVariable);
    if (!text || !*text)
        return seconds;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return *end == 0 && scale > 0 && scale < 1 ? seconds * scale : seconds;
}

ZRef<ZString> S(const char* text) { return ZString::constant(text); }
ZRef<ZString> S(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

std::string executablePath() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> path = directories ? directories->executablePath() : nullptr;
    return path && path->UTF8String() ? path->UTF8String() : "";
}

ZRef<ZServiceManager> serviceManager() {
    return ZServiceManager::managerForService(S(ServicePosix::kServiceName).get(),
                                              S(ServicePosix::kServiceDisplayName).get());
}

// One error event in the system log, as the event log has it.
void reportError(const char* functionName) {
    openlog(ServicePosix::kServiceName, LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s failed with %d", functionName, errno);
    closelog();
}

// Runs the main run loop in slices until a stop signal or the application
// ends; answers whether a signal ended it.
bool runMainLoop(ZApp& app) {
    ZRef<ZRunLoop> loop = ZRunLoop::mainRunLoop();
    if (!loop) {
        ZLog(kLogTag, nullptr, kZLogWarn, "no main run loop");
        return false;
    }
    while (s_stopSignal.load() == 0 && !app.isTerminating()) {
        ZResult ran = loop->runUntil(kZAppMainLoopSlice);
        if (ran.failed()) {
            ZLog(kLogTag, nullptr, kZLogWarn, "main run loop failed with %d", ran.code());
            break;
        }
    }
    loop->stop();
    return s_stopSignal.load() != 0;
}

}  // namespace

bool ServicePosix::installCommandLine(const std::string& executable, const std::vector<std::string>& arguments,
                                      std::string& line) {
    line = "\"" + executable + "\" " + kServiceArgument;
    for (const std::string& argument : arguments) {
        for (char c : argument) {
            if (c == '"' || static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        const bool isQuoted = argument.find(' ') != std::string::npos;
        line += isQuoted ? " \"" + argument + "\"" : " " + argument;
    }
    return executable.find('"') == std::string::npos;
}

void ServicePosix::addFirewallRules(const std::string& executable) {
    ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
    ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
    if (!ruler || !rule) {
        ZLog(kLogTag, nullptr, kZLogDebug, "Failed to add firewall TCP rule, error %d.", kZErrNotImplemented);
        return;
    }
    rule->setName(S(kFirewallTCPRule).get());
    rule->setAppName(S(executable).get());
    rule->setGrouping(S(kFirewallGroup).get());
    rule->setProtocol(kZFirewallProtocolTCP);
    rule->setProfiles(kZFirewallProfileAll);
    rule->setInterfaceTypes(kZFirewallInterfaceAll);
    rule->setDirection(kZFirewallDirectionIn);
    rule->setAction(kZFirewallActionAllow);
    rule->setEnabled(true);
    ZRef<ZArray> existing = ruler->rules();
    const struct {
        const char* name;
        int32_t protocol;
        const char* label;
    } kinds[] = {{kFirewallTCPRule, kZFirewallProtocolTCP, "TCP"}, {kFirewallUDPRule, kZFirewallProtocolUDP, "UDP"}};
    for (const auto& kind : kinds) {
        rule->setName(S(kind.name).get());
        rule->setProtocol(kind.protocol);
        if (existing && existing->indexOfObject(rule.get()) != ZNotFound) {
            ZLog(kLogTag, nullptr, kZLogDebug, "firewall already has %s rule.", kind.label);
            continue;
        }
        ZLog(kLogTag, nullptr, kZLogDebug, "adding %s rule.", kind.label);
        ZResult added = ruler->addRule(rule.get());
        if (added.failed())
            ZLog(kLogTag, nullptr, kZLogDebug, "Failed to add firewall %s rule, error %d.", kind.label, added.code());
    }
}

void ServicePosix::removeFirewallRules(const std::string& executable) {
    ZRef<ZFirewallRuler> ruler = ZFirewallRuler::create();
    ZRef<ZFirewallRule> rule = ZFirewallRule::rule();
    if (!ruler || !rule)
        return;
    rule->setAppName(S(executable).get());
    for (const auto& [name, label] : {std::pair{kFirewallTCPRule, "TCP"}, std::pair{kFirewallUDPRule, "UDP"}}) {
        rule->setName(S(name).get());
        ZResult removed = ruler->removeRule(rule.get());
        if (removed.failed())
            ZLog(kLogTag, nullptr, kZLogDebug, "Failed to remove firewall %s rule, error %d.", label, removed.code());
    }
}

ZResult ServicePosix::install(const std::vector<std::string>& arguments) {
    const std::string executable = executablePath();
    std::string line;
    if (executable.empty() || !installCommandLine(executable, arguments, line)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "an argument holds a double quote or a control character");
        return kZErrInvalidArguments;
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "Service exec path args: %s", line.c_str());
    ZRef<ZServiceManager> manager = serviceManager();
    if (!manager)
        return kZErrFail;
    ZResult result = manager->createService(/*autoStart=*/true, S(line).get());
    if (result.failed())
        return result;
    ZResult described = manager->setDescription(S(kServiceDescription).get());
    if (described.failed())
        ZLog(kLogTag, nullptr, kZLogDebug, "setting the description failed: %d", described.code());
    addFirewallRules(executable);
    result = manager->setRestartOnFailure(kRestartDelaySeconds);
    if (result.ok())
        ZLog(kLogTag, nullptr, kZLogDebug, "Service installed");
    return result;
}

ZResult ServicePosix::uninstall() {
    ZRef<ZServiceManager> manager = serviceManager();
    if (!manager)
        return kZErrFail;
    ZResult result = manager->deleteService(timeLimit(kUninstallStopSeconds));
    if (result.failed())
        return result;
    ZLog(kLogTag, nullptr, kZLogDebug, "Service deleted");
    removeFirewallRules(executablePath());
    return kZOK;
}

ZResult ServicePosix::runService() {
    ZLog(kLogTag, nullptr, kZLogInfo, "Starting service app");
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (!notifySocket || !*notifySocket) {
        // Started by hand: there is no service manager to report to.
        errno = ENOENT;
        reportError("sd_notify");
        ZLog(kLogTag, nullptr, kZLogInfo, "no service manager (NOTIFY_SOCKET unset), not running as a service");
        ZLog(kLogTag, nullptr, kZLogInfo, "Finished service app");
        return kZOK;
    }
    handleStopSignals({SIGTERM});
    ZLog(kLogTag, nullptr, kZLogInfo, "ServiceMain start");
    ZLog(kLogTag, nullptr, kZLogInfo, "handle registered");
    if (sd_notify(0, "READY=1") <= 0)
        ZLog(kLogTag, nullptr, kZLogInfo, "READY=1 not delivered");
    ZLog(kLogTag, nullptr, kZLogInfo, "notified service running");
    ZResult launched = kZErrNotImplemented;
    if (ZRef<ZApp> app = ZApp::sharedApp()) {
        ZRef<ZDictionary> options =
            ZDictionary::dictionaryWithObjectForKey(ZNumber::numberWithBool(true).get(), S(kZAppIsServiceKey).get());
        launched = app->appDidFinishLaunchWithOptions(options.get());
        if (launched.failed()) {
            ZLog(kLogTag, nullptr, kZLogInfo, "appDidFinishLaunchWithOptions failed, notifying STOP");
        } else if (!app->isTerminating()) {
            if (runMainLoop(*app)) {
                ZLog(kLogTag, nullptr, kZLogInfo, "SERVICE_CONTROL_STOP");
                if (sd_notify(0, "STOPPING=1") <= 0)
                    ZLog(kLogTag, nullptr, kZLogInfo, "STOPPING=1 not delivered");
            }
            ZLog(kLogTag, nullptr, kZLogInfo, "loop stopped");
            app->appWillTerminate();
            ZLog(kLogTag, nullptr, kZLogInfo, "appWillTerminate called");
        }
    }
    ZLog(kLogTag, nullptr, kZLogInfo, "ServiceMain finish");
    if (s_stopSignal.load() != 0)
        ZLog(kLogTag, nullptr, kZLogInfo, "SERVICE_CONTROL_STOP stopped");
    ZLog(kLogTag, nullptr, kZLogInfo, "Finished service app");
    // A failed launch ends the process with a failure, so that the service
    // manager's restart applies.
    return launched.failed() ? launched : ZResult(kZOK);
}

int ServicePosix::runConsole() {
    handleStopSignals({SIGINT, SIGHUP});
    ZRef<ZApp> app = ZApp::sharedApp();
    if (!app)
        return -1;
    ZResult launched = app->appDidFinishLaunchWithOptions(nullptr);
    if (launched.ok() && !app->isTerminating()) {
        if (runMainLoop(*app))
            ZDebugPrint("Console termination: %d\n", s_stopSignal.load());
        app->appWillTerminate();
    }
    return launched.code();
}

std::string ServicePosix::logsFolder() {
    const std::string executable = executablePath();
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos)
        return "";
    const std::string folder = executable.substr(0, slash) + "/Logs";
    // Only the service's own user reads its log and its crash reports.
    struct stat info;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return "";
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return "";
    return folder;
}

void ServicePosix::installCrashReporting() {
    ZRef<ZString> version = ZString::stringWithFormat("%s/D", TLWardenApp::kVersion);
    ZCrashHandler::setProductInfo(S(kCrashProductName).get(), S(kCrashIdentifier).get(), TLWardenApp::kBuild,
                                  version.get());
    // A failure is logged; the program runs on without reports.
    (void)TLCrashReporting::install(logsFolder());
}

void ServicePosix::openLogFile(bool isService) {
    const std::string folder = logsFolder();
    if (folder.empty())
        return;
    ZRef<ZOutputStreamFileRotate> stream = ZOutputStreamFileRotate::create();
    const std::string path = folder + (isService ? "/Warden.log" : "/WardenManager.log");
    if (!stream || stream->openWithPath(S(path).get(), kZLogFileSizeLimit, kZLogFileOldFileCount).failed())
        return;
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    if (!output)
        return;
    output->setFields(ZLogLineFields{true, true, true, true, true});
    ZResult added = ZLogger::shared()->addOutput(output.get());
    if (added.failed())
        ZDebugPrint("log file not added: %d\n", added.code());
}

int ServicePosix::main(int argc, char** argv) {
    bool isService = false;
    for (int i = 0; i < argc; ++i)
        isService = isService || (argv[i] && std::strcmp(argv[i], kServiceArgument) == 0);
    installCrashReporting();
    ZRef<ZCommandLine> commandLine = ZCommandLine::sharedInstance();
    if (!commandLine)
        return -1;
    ZResult taken = commandLine->setArguments(argc, argv);
    if (taken.failed())
        return taken.code();
    const bool hasLoggingOption =
        commandLine->configureLogging(ZLogger::shared().get(), S(kZCommandLineServiceInstall).get());
    if (!hasLoggingOption)
        openLogFile(isService);
    ZLogger::shared()->setMemoryOutputCapacity(kMemoryLogLines);
    // A peer sending cheap input fast must not push the history out of the
    // log (ZLogPeer).
    ZLogger::shared()->setPeerLineLimit(ZLogPeerLimiter::kLinesPerWindow);
    ZLog(kLogTag, nullptr, kZLogInfo, "----------------------------- starting ----------------------------");

    std::vector<std::string> arguments;
    ZRef<ZMutableArray> list = commandLine->arguments();
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        ZString* argument = ZConformsTo<ZString>(list->objectAtIndexUnretained(i));
        arguments.push_back(argument && argument->UTF8String() ? argument->UTF8String() : "");
    }
    ZResult result = kZOK;
    bool isCommand = false;
    for (size_t i = 0; i < arguments.size() && !isCommand; ++i) {
        const std::string& argument = arguments[i];
        isCommand = true;
        if (argument == kZCommandLineServiceInstall) {
            ZLog(kLogTag, nullptr, kZLogInfo, "%s", argument.c_str());
            result = install(std::vector<std::string>(arguments.begin() + static_cast<long>(i) + 1, arguments.end()));
        } else if (argument == kUninstallArgument) {
            ZLog(kLogTag, nullptr, kZLogInfo, "%s", argument.c_str());
            result = uninstall();
        } else if (argument == kStartArgument || argument == kStopArgument || argument == kQueryArgument) {
            ZLog(kLogTag, nullptr, kZLogInfo, "%s", argument.c_str());
            ZRef<ZServiceManager> manager = serviceManager();
            if (!manager)
                result = kZErrFail;
            else if (argument == kStartArgument)
                result = manager->startService(timeLimit(kStartSeconds));
            else if (argument == kStopArgument)
                result = manager->stopService(timeLimit(kStopSeconds));
            else
                result = manager->printConfiguration();
            if (result.ok() && argument != kQueryArgument)
                ZLog(kLogTag, nullptr, kZLogDebug, "%s", argument == kStartArgument ? "Service started" : "Service stopped");
        } else if (argument == kServiceArgument) {
            ZLog(kLogTag, nullptr, kZLogInfo, "%s", argument.c_str());
            TLCrashReporting::sendLeftoverReports();
            result = runService();
        } else if (argument == kZServiceSuperviseArgument) {
            ZLog(kLogTag, nullptr, kZLogInfo, "%s", argument.c_str());
            ZRef<ZServiceManager> manager = serviceManager();
            ZServiceManagerSupervisor* supervisor = ZConformsTo<ZServiceManagerSupervisor>(manager.get());
            result = supervisor ? supervisor->runSupervisor() : ZResult(kZErrNotImplemented);
        } else {
            isCommand = false;
        }
    }
    if (!isCommand) {
        ZLog(kLogTag, nullptr, kZLogInfo, "not a service command, starting main app");
        TLCrashReporting::sendLeftoverReports();
        (void)runConsole();  // a console run always ends with -1
        result = kZErrFail;
    } else if (result.failed()) {
        ZLog(kLogTag, nullptr, kZLogInfo, "command failed with result %d %s", result.code(), ZResultName(result));
    }
    TLCrashReporting::finish();
    ZLog(kLogTag, nullptr, kZLogInfo, "main finishing");
    commandLine = nullptr;
    ZClassFactory::shutdown();
    ZRunLoop::releaseMainRunLoop();
    // What the peers' open windows left out is told before the last line.
    ZLogger::shared()->setPeerLineLimit(0);
    ZLog(kLogTag, nullptr, kZLogInfo, "----------------------------- finishing %d ----------------------------", result.code());
    return result.code();
}
