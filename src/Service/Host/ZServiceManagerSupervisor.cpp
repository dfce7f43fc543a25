#include "Service/Host/ZServiceManagerSupervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

extern char** environ;

Z_DEFINE_CLASS_NAME(ZServiceManagerSupervisor);

namespace {

constexpr const char* kLogTag = "ZServiceManagerSupervisor";
constexpr char kRecordFolder[] = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/";
// The state is looked at this often while a start or a stop is waited for.
constexpr int kPollMilliseconds = 200;

ZRef<ZString> text(const std::string& value) { return ZString::stringWithUTF8String(value.c_str()); }

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// The process's start time in clock ticks after boot (field 22 of
// /proc/<pid>/stat), or 0 when it cannot be read or the process has ended
// (a zombie waiting for its parent).
uint64_t processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    // The command name (field 2) is in parentheses and may hold anything.
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(end + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X")
        return 0;
    std::string field;
    // Fields 4 to 21 come before the start time.
    for (int i = 4; i <= 21; ++i)
        fields >> field;
    uint64_t start = 0;
    fields >> start;
    return start;
}

// Waits up to the milliseconds for the pidfd's process to end.
bool waitForExit(int pidfd, int milliseconds) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

int64_t integerOf(ZObject* value, int64_t absent) {
    ZNumber* number = ZConformsTo<ZNumber>(value);
    return number && number->isInteger() ? number->longLongValue() : absent;
}

}  // namespace

struct ZServiceManagerSupervisor::Record {
    std::string displayName;
    std::string imagePath;
    std::string description;
    uint32_t type = 0x10;
    uint32_t start = kZServiceStartAutomatic;
    uint32_t errorControl = 1;
    int64_t restartMilliseconds = -1;
    uint32_t state = kZServiceStopped;
    uint32_t supervisorPid = 0;
    uint64_t supervisorStart = 0;
    uint32_t processId = 0;
};

ZRef<ZServiceManager> ZServiceManagerSupervisor::create(const ZString* serviceName, const ZString* displayName) {
    return ZRef<ZServiceManager>(new ZServiceManagerSupervisor(serviceName, displayName));
}

ZServiceManagerSupervisor::ZServiceManagerSupervisor(const ZString* serviceName, const ZString* displayName)
    : ZServiceManager(serviceName, displayName) {}

ZServiceManagerSupervisor::~ZServiceManagerSupervisor() = default;

void* ZServiceManagerSupervisor::conformsTo(ZClassName name) {
    return ZConformsToChain<ZServiceManagerSupervisor, ZServiceManager>(this, name);
}

std::string ZServiceManagerSupervisor::recordPath() const { return kRecordFolder + ZStringToUTF8(serviceName()); }

bool ZServiceManagerSupervisor::splitCommandLine(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool isQuoted = false;
    bool hasWord = false;
    for (char c : line) {
        if (c == '"') {
            isQuoted = !isQuoted;
            hasWord = true;
        } else if (c == ' ' && !isQuoted) {
            if (hasWord)
                words.push_back(word);
            word.clear();
            hasWord = false;
        } else {
            word.push_back(c);
            hasWord = true;
        }
    }
    if (isQuoted)
        return false;
    if (hasWord)
        words.push_back(word);
    return !words.empty();
}

ZResult ZServiceManagerSupervisor::readRecord(Record& record) const {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    const std::string path = recordPath();
    bool isKey = false;
    if (!registry->fileExistsAtPathWithOption(text(path).get(), false, &isKey) || !isKey)
        return kZErrServiceDoesNotExist;
    auto value = [&](const char* name) { return registry->valueAtPath(text(path + "/" + name).get()); };
    ZRef<ZObject> imagePath = value("ImagePath");
    const int64_t type = integerOf(value("Type").get(), -1);
    const int64_t start = integerOf(value("Start").get(), -1);
    const int64_t errorControl = integerOf(value("ErrorControl").get(), -1);
    const int64_t state = integerOf(value("State").get(), kZServiceStopped);
    const int64_t restart = integerOf(value("RestartDelay").get(), -1);
    // Numbers read back unsigned: no value can be negative but -1 (absent).
    if (!ZConformsTo<ZString>(imagePath.get()) || type != 0x10 || start < kZServiceStartAutomatic ||
        start > kZServiceStartDisabled || errorControl < 0 || state < kZServiceStopped || state > kZServiceRunning ||
        restart > 0xFFFFFFFFll) {
        ZLog(kLogTag, this, kZLogDebug, "service record %s is damaged", path.c_str());
        return kZErrFail;
    }
    record.imagePath = ZStringToUTF8(ZConformsTo<ZString>(imagePath.get()));
    record.displayName = ZStringToUTF8(ZConformsTo<ZString>(value("DisplayName").get()));
    record.description = ZStringToUTF8(ZConformsTo<ZString>(value("Description").get()));
    record.type = static_cast<uint32_t>(type);
    record.start = static_cast<uint32_t>(start);
    record.errorControl = static_cast<uint32_t>(errorControl);
    record.restartMilliseconds = restart;
    record.state = static_cast<uint32_t>(state);
    record.supervisorPid = static_cast<uint32_t>(integerOf(value("SupervisorPid").get(), 0));
    record.supervisorStart = static_cast<uint64_t>(integerOf(value("SupervisorStart").get(), 0));
    record.processId = static_cast<uint32_t>(integerOf(value("ProcessId").get(), 0));
    return kZOK;
}

ZResult ZServiceManagerSupervisor::setRecordValue(const char* name, MObject* value) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    bool isKey = false;
    if (!registry->fileExistsAtPathWithOption(text(recordPath()).get(), false, &isKey) || !isKey)
        return kZErrServiceDoesNotExist;
    return registry->setValueAtPath(value, text(recordPath() + "/" + name).get());
}

void ZServiceManagerSupervisor::writeRunTime(uint32_t state, uint32_t supervisorPid, uint64_t supervisorStart,
                                             uint32_t processId) {
    // Each value is written alone; readers look at the state and the
    // supervisor, and a record removed meanwhile is not brought back.
    const struct {
        const char* name;
        ZRef<ZNumber> value;
    } values[] = {
        {"SupervisorPid", ZNumber::numberWithUnsignedInt(supervisorPid)},
        {"SupervisorStart", ZNumber::numberWithUnsignedLongLong(supervisorStart)},
        {"ProcessId", ZNumber::numberWithUnsignedInt(processId)},
        {"State", ZNumber::numberWithUnsignedInt(state)},
    };
    for (const auto& entry : values) {
        ZResult written = setRecordValue(entry.name, entry.value.get());
        if (written.failed())
            ZLog(kLogTag, this, kZLogDebug, "cannot record %s: %d", entry.name, written.code());
    }
}

int ZServiceManagerSupervisor::openSupervisor(const Record& record) {
    if (record.supervisorPid == 0 || record.supervisorStart == 0)
        return -1;
    const pid_t pid = static_cast<pid_t>(record.supervisorPid);
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0)
        return -1;
    // The pidfd holds the pid: once the start time matches, signals through
    // it reach that very process.
    if (processStartTime(pid) != record.supervisorStart) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

ZResult ZServiceManagerSupervisor::createService(bool autoStart, const ZString* commandLine) {
    Record existing;
    if (readRecord(existing) != kZErrServiceDoesNotExist) {
        ZLog(kLogTag, this, kZLogDebug, "service %s exists", ZStringToUTF8(serviceName()).c_str());
        return kZErrServiceExists;
    }
    std::vector<std::string> words;
    if (!splitCommandLine(ZStringToUTF8(commandLine), words))
        return kZErrInvalidArguments;
    ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
    auto put = [&](const char* name, ZRef<ZObject> value) {
        return values->setObjectForKey(value.get(), ZString::constant(name).get());
    };
    ZResult result = kZOK;
    for (ZResult step : {put("Type", ZNumber::numberWithUnsignedInt(0x10)),
                         put("Start", ZNumber::numberWithUnsignedInt(autoStart ? kZServiceStartAutomatic
                                                                             : kZServiceStartOnDemand)),
                         put("ErrorControl", ZNumber::numberWithUnsignedInt(1)),
                         put("ImagePath", ZRef<ZObject>(const_cast<ZString*>(commandLine))),
                         put("DisplayName", ZRef<ZObject>(const_cast<ZString*>(displayName()))),
                         put("ObjectName", ZString::constant("LocalSystem")),
                         put("State", ZNumber::numberWithUnsignedInt(kZServiceStopped))}) {
        if (step.failed())
            result = step;
    }
    if (result.ok())
        result = ZFileManagerRegistry::manager()->replaceValuesAtPath(text(recordPath()).get(), values.get());
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "cannot write the service record: %d", result.code());
    return result;
}

ZResult ZServiceManagerSupervisor::setDescription(const ZString* description) {
    return setRecordValue("Description", const_cast<ZString*>(description));
}

ZResult ZServiceManagerSupervisor::setRestartOnFailure(double delaySeconds) {
    if (!(delaySeconds >= 0) || delaySeconds * 1000 > 0xFFFFFFFFu)
        return kZErrInvalidArguments;
    return setRecordValue("RestartDelay",
                          ZNumber::numberWithUnsignedInt(static_cast<uint32_t>(delaySeconds * 1000)).get());
}

ZResult ZServiceManagerSupervisor::setStartType(ZServiceStartType type) {
    return setRecordValue("Start", ZNumber::numberWithUnsignedInt(type).get());
}

int ZServiceManagerSupervisor::spawnSupervisor() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> executable = directories ? directories->executablePath() : nullptr;
    if (!executable)
        return -1;
    std::string program = ZStringToUTF8(executable.get());
    std::string argument = kZServiceSuperviseArgument;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A session of its own, no signal blocked, and none of our standard
    // streams: it outlives this command and must hold none of its pipes.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        ZLog(kLogTag, this, kZLogDebug, "cannot start the supervisor: %d", failed);
        return -1;
    }
    return pidfdOpen(pid);
}

ZResult ZServiceManagerSupervisor::startService(double timeoutSeconds) {
    Record record;
    ZResult result = readRecord(record);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "Failed OpenServiceW %d\n", result.code());
        return result;
    }
    const double began = monotonicSeconds();
    const int timeoutMilliseconds = static_cast<int>(timeoutSeconds * 1000);
    int running = openSupervisor(record);
    if (running >= 0 && record.state != kZServiceStopPending) {
        close(running);
        ZLog(kLogTag, this, kZLogDebug, "Cannot start the service because it is already running\n");
        return kZErrServiceAlreadyRunning;
    }
    if (running >= 0) {
        // Stopping: wait until that supervisor has ended.
        const bool hasEnded = waitForExit(running, timeoutMilliseconds);
        close(running);
        if (!hasEnded) {
            ZLog(kLogTag, this, kZLogDebug, "Timeout waiting for service to stop\n");
            return kZErrTimeout;
        }
    }
    const int supervisor = spawnSupervisor();
    if (supervisor < 0)
        return kZErrFail;
    ZLog(kLogTag, this, kZLogDebug, "Service start pending...\n");
    for (;;) {
        const bool hasEnded = waitForExit(supervisor, kPollMilliseconds);
        result = readRecord(record);
        if (result.ok() && record.state == kZServiceRunning && !hasEnded) {
            close(supervisor);
            ZLog(kLogTag, this, kZLogDebug, "service is running now");
            ZLog(kLogTag, this, kZLogDebug, "Service started successfully.\n");
            return kZOK;
        }
        if (result.failed() || hasEnded) {
            close(supervisor);
            ZLog(kLogTag, this, kZLogDebug, "Service not started. \n");
            ZLog(kLogTag, this, kZLogDebug, "  Current State: %d\n", int(record.state));
            return result.failed() ? result : ZResult(kZErrFail);
        }
        if (monotonicSeconds() - began > timeoutSeconds) {
            close(supervisor);
            ZLog(kLogTag, this, kZLogDebug, "Timeout wait start");
            return kZErrTimeout;
        }
    }
}

ZResult ZServiceManagerSupervisor::stopService(double timeoutSeconds) {
    Record record;
    ZResult result = readRecord(record);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "stopService: OpenServiceW fail %d", result.code());
        return result;
    }
    const int supervisor = openSupervisor(record);
    if (supervisor < 0) {
        // No supervisor, or a pid now used by another process: stopped, and
        // a record left by one that died is set right.
        if (record.state != kZServiceStopped)
            writeRunTime(kZServiceStopped, 0, 0, 0);
        ZLog(kLogTag, this, kZLogDebug, "Service is already stopped.\n");
        return kZOK;
    }
    if (pidfdSignal(supervisor, SIGTERM) != 0) {
        const int err = errno;
        close(supervisor);
        ZLog(kLogTag, this, kZLogDebug, "ControlService fail %d", err);
        return kZErrFail;
    }
    const bool hasEnded = waitForExit(supervisor, static_cast<int>(timeoutSeconds * 1000));
    close(supervisor);
    if (!hasEnded) {
        ZLog(kLogTag, this, kZLogDebug, "Wait timed out");
        return kZErrTimeout;
    }
    ZLog(kLogTag, this, kZLogDebug, "Service stopped successfully");
    return kZOK;
}

ZResult ZServiceManagerSupervisor::deleteService(double timeoutSeconds) {
    Record record;
    ZResult result = readRecord(record);
    if (result == kZErrServiceDoesNotExist) {
        ZLog(kLogTag, this, kZLogDebug, "deleteService: OpenServiceW fail %d", result.code());
        return result;
    }
    // A damaged record is removed all the same: nothing else could mend it.
    if (result.ok() && timeoutSeconds > 0 && stopService(timeoutSeconds).failed())
        ZLog(kLogTag, this, kZLogDebug, "service stop failed, still marking for delete");
    result = ZFileManagerRegistry::manager()->removeItemAtPath(text(recordPath()).get());
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "deleteService: DeleteService fail %d", result.code());
    return result;
}

ZResult ZServiceManagerSupervisor::printConfiguration() {
    Record record;
    ZResult result = readRecord(record);
    if (result.failed())
        return result;
    ZLog(kLogTag, this, kZLogDebug, "%s configuration:", ZStringToUTF8(serviceName()).c_str());
    ZLog(kLogTag, this, kZLogDebug, "  Type: 0x%x", record.type);
    ZLog(kLogTag, this, kZLogDebug, "  Start Type: 0x%x", record.start);
    ZLog(kLogTag, this, kZLogDebug, "  Error Control: 0x%x", record.errorControl);
    ZLog(kLogTag, this, kZLogDebug, "  Binary path: %s", record.imagePath.c_str());
    ZLog(kLogTag, this, kZLogDebug, "  Account: %s", "LocalSystem");
    if (!record.description.empty())
        ZLog(kLogTag, this, kZLogDebug, "  Description: %s\n", record.description.c_str());
    return kZOK;
}

ZResult ZServiceManagerSupervisor::runSupervisor() {
    Record record;
    ZResult result = readRecord(record);
    if (result.failed())
        return result;
    if (int other = openSupervisor(record); other >= 0) {
        close(other);
        if (record.supervisorPid != static_cast<uint32_t>(getpid())) {
            ZLog(kLogTag, this, kZLogInfo, "a supervisor runs already: %u", record.supervisorPid);
            return kZErrServiceAlreadyRunning;
        }
    }
    std::vector<std::string> words;
    if (!splitCommandLine(record.imagePath, words)) {
        ZLog(kLogTag, this, kZLogInfo, "service record %s is damaged", recordPath().c_str());
        return kZErrFail;
    }

    // Stop requests and child ends arrive through a signalfd.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&handled, signal);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    // The service's status messages, with the sender's credentials so that
    // only the service process itself is heard.
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "telvane-" + ZStringToUTF8(serviceName()) + "-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const socklen_t addressLength =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address.sun_path - 2));
    if (signals < 0 || notify < 0 || setsockopt(notify, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(notify, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        ZLog(kLogTag, this, kZLogInfo, "supervisor set-up failed: %d", errno);
        if (signals >= 0)
            close(signals);
        if (notify >= 0)
            close(notify);
        return kZErrFail;
    }
    const uint64_t ownStart = processStartTime(getpid());
    writeRunTime(kZServiceStartPending, static_cast<uint32_t>(getpid()), ownStart, 0);

    // The service's environment: ours, with NOTIFY_SOCKET naming the socket.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back("NOTIFY_SOCKET=@" + name);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    uint32_t state = kZServiceStartPending;
    bool isStopRequested = false;
    double restartAt = monotonicSeconds();  // start at once
    for (;;) {
        if (child < 0 && !isStopRequested && restartAt >= 0 && monotonicSeconds() >= restartAt) {
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
            const int failed = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
            posix_spawnattr_destroy(&attributes);
            if (failed != 0) {
                ZLog(kLogTag, this, kZLogInfo, "cannot start %s: %d", argv[0], failed);
                child = -1;
                break;
            }
            ZLog(kLogTag, this, kZLogInfo, "service process %d started", int(child));
            restartAt = -1;
            state = kZServiceStartPending;
            writeRunTime(state, static_cast<uint32_t>(getpid()), ownStart, static_cast<uint32_t>(child));
        }
        if (child < 0 && (isStopRequested || restartAt < 0))
            break;
        int waitMilliseconds = -1;
        if (child < 0)
            waitMilliseconds = std::max(0, static_cast<int>((restartAt - monotonicSeconds()) * 1000) + 1);
        pollfd entries[2] = {{signals, POLLIN, 0}, {notify, POLLIN, 0}};
        if (poll(entries, 2, waitMilliseconds) < 0 && errno != EINTR)
            break;
        if (entries[1].revents & POLLIN) {
            char message[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec vector{message, sizeof message - 1};
            msghdr header{};
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(notify, &header, MSG_DONTWAIT);
            const cmsghdr* credentials = n >= 0 ? CMSG_FIRSTHDR(&header) : nullptr;
            ucred sender{};
            if (credentials && credentials->cmsg_type == SCM_CREDENTIALS)
                std::memcpy(&sender, CMSG_DATA(credentials), sizeof sender);
            if (n >= 0 && child > 0 && sender.pid == child) {
                std::istringstream lines(std::string(message, static_cast<size_t>(n)));
                for (std::string line; std::getline(lines, line);) {
                    if (line == "READY=1" && state == kZServiceStartPending)
                        state = kZServiceRunning;
                    else if (line == "STOPPING=1")
                        state = kZServiceStopPending;
                    else
                        continue;
                    writeRunTime(state, static_cast<uint32_t>(getpid()), ownStart, static_cast<uint32_t>(child));
                }
            }
        }
        if (!(entries[0].revents & POLLIN))
            continue;
        signalfd_siginfo info;
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGCHLD) {
                ZLog(kLogTag, this, kZLogInfo, "stop requested (signal %u)", info.ssi_signo);
                isStopRequested = true;
                state = kZServiceStopPending;
                writeRunTime(state, static_cast<uint32_t>(getpid()), ownStart, child > 0 ? uint32_t(child) : 0);
                if (child > 0)
                    kill(child, SIGTERM);  // our own child, not yet reaped: its pid is still its own
                continue;
            }
            int status = 0;
            if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
                const bool isFailure = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
                ZLog(kLogTag, this, kZLogInfo, "service process %d ended: %s %d", int(child),
                     WIFEXITED(status) ? "exit" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
                child = -1;
                if (!isStopRequested && isFailure && record.restartMilliseconds >= 0) {
                    restartAt = monotonicSeconds() + double(record.restartMilliseconds) / 1000;
                    state = kZServiceStartPending;
                    writeRunTime(state, static_cast<uint32_t>(getpid()), ownStart, 0);
                    ZLog(kLogTag, this, kZLogInfo, "restarting in %lld ms", static_cast<long long>(record.restartMilliseconds));
                }
            }
        }
    }
    writeRunTime(kZServiceStopped, 0, 0, 0);
    close(signals);
    close(notify);
    ZLog(kLogTag, this, kZLogInfo, "service stopped");
    return kZOK;
}
