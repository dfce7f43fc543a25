#include "Platform/Process/ZUserProcessPosix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "Platform/Sessions/ZAccessToken.h"

Z_DEFINE_CLASS_NAME(ZUserProcessPosix);

const char* const ZUserProcessPosix::kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

namespace {

constexpr const char* kTag = "UserProcess";
// The descriptors a child marks close-on-exec one by one when the system
// cannot do it at once; beyond this no descriptor is expected.
constexpr long kMaximumDescriptorScan = 65536;
constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";

// Everything the child needs, made before fork: after it the child makes only
// async-signal-safe calls and allocates nothing.
struct Prepared {
    std::string path;
    std::vector<std::string> argumentStorage;
    std::vector<char*> argv;
    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    bool changesIdentity = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    int standard[3] = {-1, -1, -1};
    int devNull = -1;  // owned by the parent; closed after fork
    std::string workingDirectory;
    long descriptorLimit = 1024;

    ~Prepared() {
        if (devNull >= 0)
            close(devNull);
    }
};

bool isExecutableFile(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

ZResult prepare(const ZSpawnRequest& request, Prepared& p) {
    if (request.arguments.empty() || request.arguments[0].empty())
        return kZErrInvalidArguments;
    if (!ZUserProcessPosix::resolveProgram(request.arguments[0], &p.path))
        return kZErrFileNotFound;
    p.argumentStorage = request.arguments;
    for (std::string& argument : p.argumentStorage)
        p.argv.push_back(argument.data());
    p.argv.push_back(nullptr);
    p.environmentStorage = request.environment;
    for (std::string& entry : p.environmentStorage)
        p.envp.push_back(entry.data());
    p.envp.push_back(nullptr);

    if (request.token) {
        const ZAccessToken& token = *request.token;
        p.uid = token.uid();
        p.gid = token.gid();
        p.groups = token.groups();
        if (geteuid() == 0) {
            p.changesIdentity = true;
        } else if (token.uid() != geteuid() || token.uid() != getuid() || token.gid() != getegid()) {
            // Only root may start a program as someone else.
            return kZErrNoPermission;
        }
    }

    int fds[3] = {request.standardInput, request.standardOutput, request.standardError};
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0) {
            p.standard[i] = fds[i];
            continue;
        }
        if (p.devNull < 0) {
            p.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (p.devNull < 0)
                return ZResultFromLastError();
        }
        p.standard[i] = p.devNull;
    }
    p.workingDirectory = request.workingDirectory.empty() ? "/" : request.workingDirectory;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        p.descriptorLimit = std::min<long>(static_cast<long>(limit.rlim_cur), kMaximumDescriptorScan);
    else
        p.descriptorLimit = kMaximumDescriptorScan;
    return kZOK;
}

[[noreturn]] void failChild(int errorFd) {
    int error = errno;
    ssize_t ignored = write(errorFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The child's part after fork: signals back to their defaults, the standard
// descriptors in place, every other descriptor closed on exec, the ids set,
// then the program. Failures are written to errorFd.
[[noreturn]] void runChild(const Prepared& p, int errorFd, bool newSession) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);  // SIGKILL and SIGSTOP refuse; that is fine

    if (newSession && setsid() < 0)
        failChild(errorFd);

    // A source that sits on another standard slot is moved away first so
    // that placing one does not overwrite the next.
    int sources[3] = {p.standard[0], p.standard[1], p.standard[2]};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] < 3 && sources[i] != i) {
            int moved = fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                failChild(errorFd);
            for (int j = i; j < 3; ++j) {
                if (sources[j] == sources[i] && j != i)
                    sources[j] = moved;
            }
            sources[i] = moved;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (sources[i] == i) {
            if (fcntl(i, F_SETFD, 0) < 0)
                failChild(errorFd);
        } else if (dup2(sources[i], i) < 0) {
            failChild(errorFd);
        }
    }
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (long fd = 3; fd < p.descriptorLimit; ++fd)
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }

    if (p.changesIdentity) {
        if (setgroups(p.groups.size(), p.groups.data()) != 0)
            failChild(errorFd);
        if (setresgid(p.gid, p.gid, p.gid) != 0)
            failChild(errorFd);
        if (setresuid(p.uid, p.uid, p.uid) != 0)
            failChild(errorFd);
    }
    if (chdir(p.workingDirectory.c_str()) != 0 && chdir("/") != 0)
        failChild(errorFd);
    execve(p.path.c_str(), p.argv.data(), p.envp.data());
    failChild(errorFd);
}

// The child's report: 0 when the program was executed, else its errno.
int readChildReport(int errorFd) {
    int error = 0;
    for (;;) {
        ssize_t n = read(errorFd, &error, sizeof error);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(sizeof error) ? (error != 0 ? error : EIO) : 0;
    }
}

void waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A process's parent and start time (clock ticks since boot) from its stat
// record; false when it cannot be read.
bool readStat(const char* procRoot, pid_t pid, pid_t* parent, uint64_t* start) {
    std::string path = std::string(procRoot) + "/" + std::to_string(pid) + "/stat";
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char buffer[4096];
    ssize_t n;
    do {
        n = read(file, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    close(file);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The name in parentheses may hold anything: the fields start after the
    // last ')'.
    char* close = std::strrchr(buffer, ')');
    if (!close)
        return false;
    // Fields after the name: state (3), ppid (4), ... starttime (22).
    char* cursor = close + 1;
    long long ppid = -1;
    unsigned long long startTime = 0;
    for (int field = 3; field <= 22; ++field) {
        while (*cursor == ' ')
            ++cursor;
        if (!*cursor)
            return false;
        char* end = cursor;
        while (*end && *end != ' ')
            ++end;
        if (field == 4 || field == 22) {
            errno = 0;
            char* parsed = nullptr;
            unsigned long long value = std::strtoull(cursor, &parsed, 10);
            if (parsed != end || errno != 0)
                return false;
            if (field == 4)
                ppid = static_cast<long long>(value);
            else
                startTime = value;
        }
        cursor = end;
    }
    if (parent)
        *parent = static_cast<pid_t>(ppid);
    if (start)
        *start = startTime;
    return true;
}

// The descendants of pid with their start times, parents before children.
std::vector<std::pair<pid_t, uint64_t>> scanTree(const char* procRoot, pid_t root) {
    std::vector<std::pair<pid_t, uint64_t>> found;
    DIR* directory = opendir(procRoot);
    if (!directory)
        return found;
    struct Entry {
        pid_t pid;
        uint64_t start;
    };
    std::multimap<pid_t, Entry> byParent;
    while (dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        pid_t parent = 0;
        uint64_t start = 0;
        if (readStat(procRoot, static_cast<pid_t>(pid), &parent, &start) && parent > 0)
            byParent.emplace(parent, Entry{static_cast<pid_t>(pid), start});
    }
    closedir(directory);

    uint64_t rootStart = 0;
    readStat(procRoot, root, nullptr, &rootStart);
    std::vector<std::pair<pid_t, uint64_t>> queue{{root, rootStart}};
    for (size_t at = 0; at < queue.size(); ++at) {
        auto [parent, parentStart] = queue[at];
        auto range = byParent.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.start < parentStart) {
                ZLog(kTag, nullptr, kZLogDebug, "skipping process %d, because it's older than process %d.", it->second.pid,
                     parent);
                continue;
            }
            // A cycle cannot occur in a real table; a made-up one must not
            // loop.
            if (std::any_of(queue.begin(), queue.end(), [&](const auto& q) { return q.first == it->second.pid; }))
                continue;
            queue.emplace_back(it->second.pid, it->second.start);
            found.emplace_back(it->second.pid, it->second.start);
        }
    }
    return found;
}

// Process handles through the system calls themselves: the library's
// wrappers are not declared for C++ in every header version.
int openProcessHandle(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }
int signalProcessHandle(int handle, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0u));
}

// Sends the signal to the process with that id only while it is still the
// one that started at that time. True when sent or the process is gone.
bool signalIfSame(pid_t pid, uint64_t start, int signal) {
    int handle = openProcessHandle(pid);
    if (handle < 0) {
        if (errno == ESRCH)
            return true;
        if (errno != ENOSYS)
            return false;
    }
    // The handle pins the process: the start time read now is its own.
    uint64_t now = 0;
    bool isSame = readStat("/proc", pid, nullptr, &now) && now == start;
    bool sent = true;
    if (isSame) {
        int result = handle >= 0 ? signalProcessHandle(handle, signal) : kill(pid, signal);
        sent = result == 0 || errno == ESRCH;
    }
    if (handle >= 0)
        close(handle);
    return sent;
}

// Forks and starts the prepared program, then waits for its report through
// a pipe closed on exec: kZOK once the program has been executed, or the
// failure. Kept (not detached): the child runs the program in a new session
// and pid gets its id. Detached: a middle process makes the new session,
// forks the program and leaves at once, so the program is nobody's child
// here and never a zombie of ours; the middle process is reaped here.
ZResult startProgram(const Prepared& p, bool isDetached, pid_t& pid) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return ZResultFromLastError();
    pid_t child = fork();
    if (child < 0) {
        ZResult failure = ZResultFromLastError();
        close(report[0]);
        close(report[1]);
        return failure;
    }
    if (child == 0) {
        close(report[0]);
        if (!isDetached)
            runChild(p, report[1], /*newSession=*/true);
        if (setsid() < 0)
            failChild(report[1]);
        pid_t grandchild = fork();
        if (grandchild < 0)
            failChild(report[1]);
        if (grandchild == 0)
            runChild(p, report[1], /*newSession=*/false);
        _exit(0);
    }
    close(report[1]);
    int error = readChildReport(report[0]);
    close(report[0]);
    if (error != 0 || isDetached)
        waitForChild(child);
    if (error != 0)
        return ZResultFromErrno(error);
    pid = child;
    return kZOK;
}

}  // namespace

ZResult ZUserProcessPosix::spawn(const ZSpawnRequest& request, ZRef<ZUserProcessPosix>& out) {
    Prepared p;
    ZResult prepared = prepare(request, p);
    if (prepared.failed())
        return prepared;
    ZRef<ZUserProcessPosix> process(new ZUserProcessPosix);
    pid_t pid = -1;
    ZResult started = startProgram(p, /*isDetached=*/false, pid);
    if (started.failed())
        return started;
    process->m_pid = pid;
    out = std::move(process);
    return kZOK;
}

ZResult ZUserProcessPosix::spawnDetached(const ZSpawnRequest& request) {
    Prepared p;
    ZResult prepared = prepare(request, p);
    if (prepared.failed())
        return prepared;
    pid_t pid = -1;
    return startProgram(p, /*isDetached=*/true, pid);
}

bool ZUserProcessPosix::resolveProgram(const std::string& name, std::string* path) {
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos) {
        if (path)
            *path = name;
        return true;
    }
    std::string directories = kSystemPath;
    size_t at = 0;
    while (at <= directories.size()) {
        size_t end = directories.find(':', at);
        if (end == std::string::npos)
            end = directories.size();
        std::string candidate = directories.substr(at, end - at) + "/" + name;
        if (isExecutableFile(candidate)) {
            if (path)
                *path = candidate;
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::vector<std::string> ZUserProcessPosix::minimalEnvironment(const std::string& display) {
    std::vector<std::string> environment{std::string("PATH=") + kUserPath, "HOME=/", "LANG=C.UTF-8"};
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    return environment;
}

ZResult ZUserProcessPosix::userEnvironment(const ZAccessToken& token, const std::string& display,
                                           std::vector<std::string>& environment) {
    std::string name, home, shell;
    if (!ZLookupUID(token.uid(), &name, nullptr, &home, &shell))
        return kZErrNotFound;
    if (!token.userName().empty())
        name = token.userName();
    std::vector<std::string> result;
    result.push_back("HOME=" + (home.empty() ? std::string("/") : home));
    result.push_back("USER=" + name);
    result.push_back("LOGNAME=" + name);
    result.push_back("SHELL=" + (shell.empty() ? std::string("/bin/sh") : shell));
    result.push_back(std::string("PATH=") + (token.uid() == 0 ? kSystemPath : kUserPath));
    const char* language = std::getenv("LANG");
    result.push_back(std::string("LANG=") + (language && *language ? language : "C.UTF-8"));
    if (!display.empty())
        result.push_back("DISPLAY=" + display);
    std::string runtime = "/run/user/" + std::to_string(token.uid());
    struct stat info{};
    if (lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == token.uid()) {
        result.push_back("XDG_RUNTIME_DIR=" + runtime);
        std::string bus = runtime + "/bus";
        if (lstat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            result.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    environment = std::move(result);
    return kZOK;
}

std::vector<pid_t> ZUserProcessPosix::descendantsOf(const char* procRoot, pid_t pid) {
    std::vector<pid_t> pids;
    if (!procRoot || pid <= 0)
        return pids;
    for (const auto& [descendant, start] : scanTree(procRoot, pid))
        pids.push_back(descendant);
    return pids;
}

ZResult ZUserProcessPosix::killProcessTree(pid_t pid) {
    if (pid <= 0)
        return kZErrInvalidArguments;
    uint64_t rootStart = 0;
    if (!readStat("/proc", pid, nullptr, &rootStart))
        return kZErrFail;
    // Freeze first: a stopped process cannot start more while the tree is
    // being collected. Rescan until no new descendant turns up.
    signalIfSame(pid, rootStart, SIGSTOP);
    std::map<pid_t, uint64_t> frozen;
    for (int round = 0; round < 16; ++round) {
        bool isNew = false;
        for (const auto& [descendant, start] : scanTree("/proc", pid)) {
            if (frozen.count(descendant))
                continue;
            signalIfSame(descendant, start, SIGSTOP);
            frozen.emplace(descendant, start);
            isNew = true;
        }
        if (!isNew)
            break;
    }
    for (const auto& [descendant, start] : frozen)
        signalIfSame(descendant, start, SIGKILL);
    if (!signalIfSame(pid, rootStart, SIGKILL)) {
        ZLog(kTag, nullptr, kZLogDebug, "process termintaion failed with error 0x%x (id %d).", static_cast<uint32_t>(errno),
             pid);
        return kZErrFail;
    }
    ZLog(kTag, nullptr, kZLogDebug, "process terminated (id %d).", pid);
    return kZOK;
}

ZUserProcessPosix::~ZUserProcessPosix() {
    if (!m_isReaped && m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == 0)
            ZLog(kTag, this, kZLogDebug, "process %d still runs; left to itself.", m_pid);
    }
}

void* ZUserProcessPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZUserProcessPosix, ZObject>(this, name);
}

ZResult ZUserProcessPosix::exitStatus(int32_t* exitCode) {
    if (m_isReaped || m_pid <= 0)
        return kZErrFail;
    siginfo_t info{};
    for (;;) {
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            break;
        if (errno != EINTR)
            return kZErrFail;
    }
    if (info.si_pid == 0)
        return kZErrInProgress;
    int32_t code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    if (exitCode)
        *exitCode = code;
    return kZOK;
}

ZResult ZUserProcessPosix::killTree() {
    if (m_isReaped || m_pid <= 0)
        return kZOK;
    // Our unreaped child keeps its id and its group's id reserved, so both
    // may be signalled safely.
    killpg(m_pid, SIGSTOP);
    (void)killProcessTree(m_pid);  // the SIGKILL below reaches the group all the same
    killpg(m_pid, SIGKILL);
    if (kill(m_pid, SIGKILL) != 0 && errno != ESRCH)
        return ZResultFromLastError();
    return kZOK;
}

ZResult ZUserProcessPosix::reap(double seconds) {
    if (m_isReaped || m_pid <= 0)
        return kZOK;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_isReaped = true;
            return kZOK;
        }
        if (done < 0 && errno != EINTR)
            return ZResultFromLastError();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        if (elapsed >= seconds)
            return kZErrTimeout;
        usleep(5000);
    }
}
