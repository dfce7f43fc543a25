#include "Service/Host/ZServiceManagerSystemd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Platform/SystemDirectories/ZMachineFolders.h"

extern char** environ;

Z_DEFINE_CLASS_NAME(ZServiceManagerSystemd);

namespace {

constexpr const char* kLogTag = "ZServiceManagerSystemd";
constexpr char kUnitFolder[] = "/etc/systemd/system";
constexpr char kUnitComment[] = "# Written by the service program's install command.";

// Makes the folder and its missing parents (0755, as systemd's own are).
bool makeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        if (mkdir(folder.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Waits for the process behind the pidfd, reading the pipe (when not -1)
// into the text meanwhile; false when the deadline (monotonic seconds, below
// 0: none) came first.
bool waitForChild(int pidfd, int& pipe, std::string& text, double deadline) {
    for (;;) {
        pollfd entries[2] = {{pidfd, POLLIN, 0}, {pipe, POLLIN, 0}};
        int milliseconds = -1;
        if (deadline >= 0) {
            const double left = deadline - monotonicSeconds();
            if (left <= 0)
                return false;
            milliseconds = static_cast<int>(std::ceil(left * 1000));
        }
        const int ready = poll(entries, pipe >= 0 ? 2 : 1, milliseconds);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && pipe >= 0 && entries[1].revents) {
            char buffer[256];
            const ssize_t n = read(pipe, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(pipe);
                pipe = -1;
            }
        }
        if (ready > 0 && (entries[0].revents & POLLIN))
            return true;
    }
}

bool startsWith(const std::string& line, const char* prefix, std::string& rest) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (line.compare(0, n, prefix) != 0)
        return false;
    rest = line.substr(n);
    return true;
}

}  // namespace

ZRef<ZServiceManager> ZServiceManagerSystemd::create(const ZString* serviceName, const ZString* displayName,
                                                     bool isDryRun) {
    return ZRef<ZServiceManager>(new ZServiceManagerSystemd(serviceName, displayName, isDryRun));
}

ZServiceManagerSystemd::ZServiceManagerSystemd(const ZString* serviceName, const ZString* displayName, bool isDryRun)
    : ZServiceManager(serviceName, displayName), m_isDryRun(isDryRun) {}

ZServiceManagerSystemd::~ZServiceManagerSystemd() = default;

void* ZServiceManagerSystemd::conformsTo(ZClassName name) {
    return ZConformsToChain<ZServiceManagerSystemd, ZServiceManager>(this, name);
}

std::string ZServiceManagerSystemd::unitName() const { return ZStringToUTF8(serviceName()) + ".service"; }

std::string ZServiceManagerSystemd::unitPath() const {
    return ZMachineFolderPath(kUnitFolder) + "/" + unitName();
}

bool ZServiceManagerSystemd::execStartText(const std::string& commandLine, std::string& text) {
    text.clear();
    for (char c : commandLine) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
        if (c == '%' || c == '$')
            text.push_back(c);
        text.push_back(c);
    }
    return !text.empty();
}

ZResult ZServiceManagerSystemd::readUnit(Unit& unit) const {
    std::ifstream in(unitPath());
    if (!in)
        return kZErrServiceDoesNotExist;
    std::string line;
    std::string rest;
    bool isOurs = false;
    while (std::getline(in, line)) {
        if (line == kUnitComment)
            isOurs = true;
        else if (startsWith(line, "Description=", rest))
            unit.description = rest;
        else if (startsWith(line, "ExecStart=", rest))
            unit.execStart = rest;
        else if (startsWith(line, "RestartSec=", rest))
            unit.restartMilliseconds = std::strtoll(rest.c_str(), nullptr, 10);
        else if (line == "WantedBy=multi-user.target")
            unit.isWanted = true;
    }
    if (!isOurs || unit.execStart.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "unit %s is damaged or not ours", unitPath().c_str());
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZServiceManagerSystemd::writeUnit(const Unit& unit) {
    std::ostringstream text;
    text << kUnitComment << "\n"
         << "[Unit]\n"
         << "Description=" << unit.description << "\n"
         << "After=network-online.target\n"
         << "Wants=network-online.target\n\n"
         << "[Service]\n"
         << "Type=notify\n"
         << "NotifyAccess=main\n"
         << "ExecStart=" << unit.execStart << "\n";
    if (unit.restartMilliseconds >= 0)
        text << "Restart=on-failure\nRestartSec=" << unit.restartMilliseconds << "ms\n";
    if (unit.isWanted)
        text << "\n[Install]\nWantedBy=multi-user.target\n";
    const std::string path = unitPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolders(folder)) {
        ZLog(kLogTag, this, kZLogDebug, "cannot make %s: %d", folder.c_str(), errno);
        return kZErrFail;
    }
    std::string temporary = folder + "/." + unitName() + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return kZErrFail;
    const std::string bytes = text.str();
    bool isWritten = fchmod(fd, 0644) == 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                     fsync(fd) == 0;
    isWritten = close(fd) == 0 && isWritten;
    if (!isWritten || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        ZLog(kLogTag, this, kZLogDebug, "cannot write %s", path.c_str());
        return kZErrFail;
    }
    if (systemctl({"daemon-reload"}) != 0)
        return kZErrFail;
    return kZOK;
}

int ZServiceManagerSystemd::systemctl(const std::vector<std::string>& arguments, double deadline,
                                      std::string* output) {
    std::string line = "systemctl";
    for (const std::string& argument : arguments)
        line += " " + argument;
    if (m_isDryRun) {
        ZLog(kLogTag, this, kZLogDebug, "dry run: %s", line.c_str());
        if (arguments.front() != "is-active")
            return 0;
        if (output)
            *output = "inactive\n";
        return 3;
    }
    ZLog(kLogTag, this, kZLogDebug, "%s", line.c_str());
    std::vector<std::string> argv = {"systemctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (output && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // A group of its own, so that a call that runs out of time is ended
    // with whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0)
        close(fds[1]);
    if (failed != 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        ZLog(kLogTag, this, kZLogDebug, "cannot run systemctl: %d", failed);
        return -1;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::string text;
    bool hasEnded = true;
    if (pidfd >= 0) {
        hasEnded = waitForChild(pidfd, fds[0], text, deadline);
        close(pidfd);
    }
    if (!hasEnded) {
        // The request stays with the service manager; only the wait ends.
        kill(-pid, SIGKILL);
        ZLog(kLogTag, this, kZLogDebug, "%s did not finish in time", line.c_str());
    }
    if (fds[0] >= 0)
        close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!hasEnded)
        return kTimedOut;
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ZServiceManagerSystemd::activeState(double deadline) {
    std::string text;
    const int status = systemctl({"is-active", unitName()}, deadline, &text);
    if (status == kTimedOut)
        return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown" : text;
}

ZResult ZServiceManagerSystemd::createService(bool autoStart, const ZString* commandLine) {
    Unit existing;
    if (readUnit(existing) != kZErrServiceDoesNotExist) {
        ZLog(kLogTag, this, kZLogDebug, "unit %s exists", unitPath().c_str());
        return kZErrServiceExists;
    }
    Unit unit;
    unit.description = ZStringToUTF8(displayName());
    if (!execStartText(ZStringToUTF8(commandLine), unit.execStart)) {
        ZLog(kLogTag, this, kZLogDebug, "the command line holds control characters or is empty");
        return kZErrInvalidArguments;
    }
    unit.isWanted = autoStart;
    ZResult result = writeUnit(unit);
    if (result.failed())
        return result;
    if (autoStart && systemctl({"enable", unitName()}) != 0)
        return kZErrFail;
    return kZOK;
}

ZResult ZServiceManagerSystemd::setDescription(const ZString* text) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed())
        return result;
    std::string description;
    if (!execStartText(ZStringToUTF8(text), description))
        return kZErrInvalidArguments;
    unit.description = description;
    return writeUnit(unit);
}

ZResult ZServiceManagerSystemd::setRestartOnFailure(double delaySeconds) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed())
        return result;
    if (!(delaySeconds >= 0) || delaySeconds > 86400.0 * 365)
        return kZErrInvalidArguments;
    unit.restartMilliseconds = static_cast<int64_t>(delaySeconds * 1000);
    return writeUnit(unit);
}

ZResult ZServiceManagerSystemd::setStartType(ZServiceStartType type) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed())
        return result;
    unit.isWanted = type == kZServiceStartAutomatic;
    result = writeUnit(unit);
    if (result.failed())
        return result;
    if (systemctl({unit.isWanted ? "enable" : "disable", unitName()}) != 0)
        return kZErrFail;
    if (type == kZServiceStartDisabled && systemctl({"mask", unitName()}) != 0)
        return kZErrFail;
    return kZOK;
}

ZResult ZServiceManagerSystemd::startService(double timeoutSeconds) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Failed OpenServiceW %d\n", result.code());
        return result;
    }
    const double deadline = monotonicSeconds() + timeoutSeconds;
    const std::string state = activeState(deadline);
    if (state.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "Timeout wait start");
        return kZErrTimeout;
    }
    // Stopped, failed or stopping: systemd queues the start behind a stop
    // that is still running, and the time limit covers both.
    if (state == "active" || state == "activating" || state == "reloading") {
        ZLog(kLogTag, this, kZLogDebug, "Cannot start the service because it is already running\n");
        return kZErrServiceAlreadyRunning;
    }
    ZLog(kLogTag, this, kZLogDebug, "Service start pending...\n");
    // With Type=notify, systemctl returns once the service sent READY=1.
    const int status = systemctl({"start", unitName()}, deadline);
    if (status == kTimedOut) {
        ZLog(kLogTag, this, kZLogDebug, "Timeout wait start");
        return kZErrTimeout;
    }
    if (status != 0) {
        ZLog(kLogTag, this, kZLogDebug, "Service not started. \n");
        ZLog(kLogTag, this, kZLogDebug, "  Exit Code: %d\n", status);
        return kZErrFail;
    }
    ZLog(kLogTag, this, kZLogDebug, "service is running now");
    ZLog(kLogTag, this, kZLogDebug, "Service started successfully.\n");
    return kZOK;
}

ZResult ZServiceManagerSystemd::stopService(double timeoutSeconds) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "stopService: OpenServiceW fail %d", result.code());
        return result;
    }
    const double deadline = monotonicSeconds() + timeoutSeconds;
    const std::string state = activeState(deadline);
    if (state == "inactive" || state == "failed") {
        ZLog(kLogTag, this, kZLogDebug, "Service is already stopped.\n");
        return kZOK;
    }
    if (state.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "Wait timed out");
        return kZErrTimeout;
    }
    // systemctl stop returns once the unit has stopped; a stop already
    // running is waited for the same way.
    const int status = systemctl({"stop", unitName()}, deadline);
    if (status == kTimedOut) {
        ZLog(kLogTag, this, kZLogDebug, "Wait timed out");
        return kZErrTimeout;
    }
    if (status != 0) {
        ZLog(kLogTag, this, kZLogDebug, "ControlService fail %d", status);
        return kZErrFail;
    }
    ZLog(kLogTag, this, kZLogDebug, "Service stopped successfully");
    return kZOK;
}

ZResult ZServiceManagerSystemd::deleteService(double timeoutSeconds) {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "deleteService: no unit %d", result.code());
        return result;
    }
    if (timeoutSeconds > 0 && stopService(timeoutSeconds).failed())
        ZLog(kLogTag, this, kZLogDebug, "service stop failed, still marking for delete");
    if (unit.isWanted && systemctl({"disable", unitName()}) != 0)
        ZLog(kLogTag, this, kZLogDebug, "disable failed, removing the unit");
    if (unlink(unitPath().c_str()) != 0) {
        ZLog(kLogTag, this, kZLogDebug, "deleteService: cannot remove %s: %d", unitPath().c_str(), errno);
        return kZErrFail;
    }
    if (systemctl({"daemon-reload"}) != 0)
        ZLog(kLogTag, this, kZLogDebug, "daemon-reload failed after removing the unit");
    return kZOK;
}

ZResult ZServiceManagerSystemd::printConfiguration() {
    Unit unit;
    ZResult result = readUnit(unit);
    if (result.failed())
        return result;
    ZLog(kLogTag, this, kZLogDebug, "%s configuration:", ZStringToUTF8(serviceName()).c_str());
    ZLog(kLogTag, this, kZLogDebug, "  Type: 0x%x", 0x10u);
    ZLog(kLogTag, this, kZLogDebug, "  Start Type: 0x%x", unit.isWanted ? unsigned(kZServiceStartAutomatic)
                                                              : unsigned(kZServiceStartOnDemand));
    ZLog(kLogTag, this, kZLogDebug, "  Error Control: 0x%x", 1u);
    ZLog(kLogTag, this, kZLogDebug, "  Binary path: %s", unit.execStart.c_str());
    ZLog(kLogTag, this, kZLogDebug, "  Account: %s", "root");
    if (!unit.description.empty())
        ZLog(kLogTag, this, kZLogDebug, "  Description: %s\n", unit.description.c_str());
    return kZOK;
}
