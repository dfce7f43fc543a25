#include "Service/Host/ZServiceUpdaterPosix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/SystemDirectories/ZMachineFolders.h"

extern char** environ;

Z_DEFINE_CLASS_NAME(ZServiceUpdaterPosix);
Z_REGISTER_IMPLEMENTATION(ZServiceUpdaterPosix, ZServiceUpdater, &ZServiceUpdaterPosix::create, 0);

namespace {

constexpr const char* kLogTag = "ServiceUpdater";
// How often the wait for the installer looks for cancellation.
constexpr int kWaitStepMilliseconds = 100;
constexpr const char* kInstallLogFolder = "tlaInstallLog";
constexpr const char* kInstallLogName = "install.log";

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The private folder opened without following a link, when it is this
// user's and closed to everybody else; -1 with errno otherwise.
int openPrivateFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Whether the installer is a regular file directly in the private folder,
// no link, owned by this user and writable by nobody else; errno otherwise.
bool isTrustedInstaller(const std::string& folder, const std::string& name) {
    Descriptor directory(openPrivateFolder(folder));
    if (directory.fd < 0)
        return false;
    Descriptor file(openat(directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return false;  // ELOOP for a link, ENOENT for a missing file
    struct stat info;
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 022) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

ZRef<ZObject> ZServiceUpdaterPosix::create() { return ZRef<ZObject>(new ZServiceUpdaterPosix()); }

ZServiceUpdaterPosix::ZServiceUpdaterPosix() : m_privateFolder(ZMachineFolderPath("/var/lib/telvane/update")) {
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
}

ZServiceUpdaterPosix::~ZServiceUpdaterPosix() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        thread = std::move(m_thread);
    }
    if (thread) {
        // Only the waiting ends; an installer still running keeps running.
        thread->cancel();
        (void)thread->join();  // the thread notices within one wait step; nothing to report
    }
}

void* ZServiceUpdaterPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZServiceUpdaterPosix, ZServiceUpdater>(this, name);
}

void ZServiceUpdaterPosix::setPrivateFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_privateFolder = folder;
}

bool ZServiceUpdaterPosix::waitUntilIdle(double seconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_idle.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !m_isRunning; });
}

void ZServiceUpdaterPosix::requestUpdate(const ZString* installerPath) {
    ZRef<ZThread> previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isRunning) {
            ZLog(kLogTag, this, kZLogDebug, "updater thread is running, skipping update request.");
            return;
        }
        std::string path;
        if (installerPath) {
            ZRef<ZData> utf8 = installerPath->dataUsingEncoding(kZStringEncodingUTF8);
            if (utf8)
                path.assign(static_cast<const char*>(utf8->bytes()), utf8->length());
        }
        ZLog(kLogTag, this, kZLogDebug, "requesting update to [%s].", path.c_str());
        m_installerPath = path;
        ZRef<ZThread> thread;
        // Unregistered: the object joins its threads before it goes.
        ZResult made = ZThread::detachNewThread(
            thread, ZSelector::createWithMethod(this, &ZServiceUpdaterPosix::runInstaller), "updateThread",
            /*registered=*/false);
        if (made.failed()) {
            ZLog(kLogTag, this, kZLogWarn, "cannot create the update thread: %d", made.code());
            return;
        }
        previous = std::move(m_thread);
        m_thread = thread;
        m_isRunning = true;
        ZResult started = thread->start();
        if (started.failed()) {
            ZLog(kLogTag, this, kZLogWarn, "cannot start the update thread: %d", started.code());
            m_isRunning = false;
            m_thread = nullptr;
        }
    }
    // The previous thread has finished its run and is returning.
    if (previous)
        (void)previous->join();  // it ends on its own; nothing to report
}

pid_t ZServiceUpdaterPosix::launch(const std::string& installer, const std::string& folder) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    int error = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> arguments = {const_cast<char*>(installer.c_str()), const_cast<char*>("/S"),
                                    const_cast<char*>("/Update"), const_cast<char*>("/NA"), nullptr};
    if (error == 0)
        error = posix_spawn(&pid, installer.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

void ZServiceUpdaterPosix::runInstaller() {
    std::string installer;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        installer = m_installerPath;
        folder = m_privateFolder;
    }
    ZLog(kLogTag, this, kZLogDebug, "launching installer [%s /S /Update /NA].", installer.c_str());
    size_t slash = installer.rfind('/');
    std::string name = slash == std::string::npos ? installer : installer.substr(slash + 1);
    pid_t pid = -1;
    if (slash == std::string::npos || installer.substr(0, slash) != folder || name.empty()) {
        ZLog(kLogTag, this, kZLogWarn, "installer [%s] is not in the updater's folder.", installer.c_str());
        errno = EACCES;
    } else if (isTrustedInstaller(folder, name)) {
        pid = launch(installer, folder);
    }
    if (pid < 0) {
        ZLog(kLogTag, this, kZLogWarn, "cannot launch updater with error [%lu].", static_cast<unsigned long>(errno));
    } else {
        ZLog(kLogTag, this, kZLogDebug, "waiting for updater termination.");
        Descriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        bool hasEnded = false;
        while (!ZThread::isCurrentThreadCancelled()) {
            if (process.fd >= 0) {
                pollfd entry{process.fd, POLLIN, 0};
                if (poll(&entry, 1, kWaitStepMilliseconds) == 0)
                    continue;
            }
            // Ended (or no pidfd to wait on: then wait here).
            int status = 0;
            (void)waitpid(pid, &status, 0);  // the exit code is not examined
            hasEnded = true;
            break;
        }
        if (hasEnded) {
            ZLog(kLogTag, this, kZLogDebug, "updater finished.");
            logInstallLog(folder);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_isRunning = false;
    m_idle.notify_all();
}

void ZServiceUpdaterPosix::logInstallLog(const std::string& folder) {
    Descriptor directory(openPrivateFolder(folder));
    Descriptor logFolder(directory.fd >= 0 ? openat(directory.fd, kInstallLogFolder,
                                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                           : -1);
    Descriptor log(logFolder.fd >= 0
                       ? openat(logFolder.fd, kInstallLogName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                       : -1);
    struct stat info;
    if (log.fd < 0 || fstat(log.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ZLog(kLogTag, this, kZLogDebug, "failed to get updater log.");
        return;
    }
    std::string text;
    char chunk[16384];
    while (text.size() < kZInstallLogLimit) {
        ssize_t n = read(log.fd, chunk, std::min(sizeof chunk, kZInstallLogLimit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ZLog(kLogTag, this, kZLogDebug, "failed to get updater log.");
            return;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ZLog(kLogTag, this, kZLogDebug, "updater log:");
    ZRef<ZString> decoded = ZString::stringWithBytes(text.data(), text.size(), kZStringEncodingUTF8);
    if (!decoded || decoded->length() == 0)
        ZLog(kLogTag, this, kZLogDebug, "<empty>");
    else
        ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<const ZObject*>(decoded.get()));
}
