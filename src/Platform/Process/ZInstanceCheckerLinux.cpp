#include "Platform/Process/ZInstanceCheckerLinux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZInstanceCheckerLinux);
Z_REGISTER_IMPLEMENTATION(ZInstanceCheckerLinux, ZInstanceChecker, &ZInstanceCheckerLinux::create, 1);

namespace {

constexpr const char* kTag = "InstanceCheckerLinux";
// An environment block is bounded by the kernel's argument limits; this is
// far above them and keeps a strange file from taking unbounded memory.
constexpr size_t kMaximumEnvironmentBytes = 16 * 1024 * 1024;
constexpr char kDeletedMark[] = " (deleted)";

uint32_t lastError() { return static_cast<uint32_t>(errno); }

// The whole of a file inside a process directory, up to the limit; false when
// it cannot be opened or read.
bool readFileAt(int directory, const char* name, size_t limit, std::string* text) {
    int file = openat(directory, name, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    text->clear();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(file, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (text->size() + static_cast<size_t>(n) > limit) {
            errno = EFBIG;
            ok = false;
            break;
        }
        text->append(chunk, static_cast<size_t>(n));
    }
    int saved = errno;
    close(file);
    errno = saved;
    return ok;
}

// The executable's path; false when the link cannot be read (another user's
// process, a kernel thread, a process gone meanwhile) or is too long.
bool readExecutableAt(int directory, std::string* path) {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlinkat(directory, "exe", buffer, sizeof buffer);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    path->assign(buffer, static_cast<size_t>(n));
    size_t markLength = sizeof kDeletedMark - 1;
    if (path->size() > markLength && path->compare(path->size() - markLength, markLength, kDeletedMark) == 0)
        path->resize(path->size() - markLength);
    return true;
}

// What the check compares.
struct ProcessFacts {
    uint32_t uid = 0;
    std::string executable;
    bool hasSession = false;
    std::string session;

    bool isSameInstanceAs(const ProcessFacts& other) const {
        return uid == other.uid && executable == other.executable && hasSession == other.hasSession &&
               session == other.session;
    }
};

bool readUidAt(int directory, uint32_t* uid, bool logs) {
    std::string status;
    if (!readFileAt(directory, "status", 64 * 1024, &status) ||
        !ZInstanceCheckerLinux::effectiveUidFromStatus(status, uid)) {
        if (logs)
            ZLog(kTag, nullptr, kZLogDebug, "failed to get token user sid with error [%lu].", lastError());
        return false;
    }
    return true;
}

bool readSessionAt(int directory, ProcessFacts* facts) {
    std::string environment;
    if (!readFileAt(directory, "environ", kMaximumEnvironmentBytes, &environment)) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to get token session id with error [%lu].", lastError());
        return false;
    }
    facts->hasSession = ZInstanceCheckerLinux::sessionIdFromEnvironment(environment, &facts->session);
    return true;
}

// The numeric entries of the process directory, ascending; false when it
// cannot be listed.
bool listProcessIds(const char* procRoot, std::vector<int32_t>* ids) {
    DIR* directory = opendir(procRoot);
    if (!directory)
        return false;
    while (dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (*name < '0' || *name > '9')
            continue;
        char* end = nullptr;
        errno = 0;
        long pid = std::strtol(name, &end, 10);
        if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT32_MAX)
            continue;
        ids->push_back(static_cast<int32_t>(pid));
    }
    closedir(directory);
    std::sort(ids->begin(), ids->end());
    return true;
}

int openProcessDirectory(const char* procRoot, int32_t pid) {
    std::string path = std::string(procRoot) + "/" + std::to_string(pid);
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

ZRef<ZObject> ZInstanceCheckerLinux::create() { return ZRef<ZObject>(new ZInstanceCheckerLinux); }

void* ZInstanceCheckerLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZInstanceCheckerLinux, ZObject, ZInstanceChecker>(this, name);
}

bool ZInstanceCheckerLinux::isOnlyInstance(ZMutableArray* otherInstances) {
    return isOnlyInstanceIn("/proc", static_cast<int32_t>(getpid()), otherInstances);
}

bool ZInstanceCheckerLinux::isOnlyInstanceIn(const char* procRoot, int32_t selfPid, ZMutableArray* otherInstances) {
    if (!procRoot)
        return true;
    std::vector<int32_t> ids;
    if (!listProcessIds(procRoot, &ids))
        return true;

    ProcessFacts own;
    {
        int directory = openProcessDirectory(procRoot, selfPid);
        if (directory < 0) {
            ZLog(kTag, nullptr, kZLogDebug, "failed to get current process handle with error [%lu].", lastError());
            return true;
        }
        bool ok = readUidAt(directory, &own.uid, /*logs=*/true) && readExecutableAt(directory, &own.executable) &&
                  readSessionAt(directory, &own);
        close(directory);
        if (!ok)
            return true;
    }

    bool isOnly = true;
    for (int32_t pid : ids) {
        if (pid == selfPid)
            continue;
        // The directory pins the process: every fact below is of the same
        // one even if its id is reused meanwhile.
        int directory = openProcessDirectory(procRoot, pid);
        if (directory < 0)
            continue;
        ProcessFacts other;
        // Cheapest first; processes of other users are left at their uid.
        bool isSame = readUidAt(directory, &other.uid, /*logs=*/false) && other.uid == own.uid &&
                      readExecutableAt(directory, &other.executable) && other.executable == own.executable &&
                      readSessionAt(directory, &other) && other.isSameInstanceAs(own);
        close(directory);
        if (!isSame)
            continue;
        isOnly = false;
        if (!otherInstances)
            break;
        if (ZRef<ZNumber> number = ZNumber::numberWithInteger(pid))
            (void)otherInstances->addObject(number.get());  // fails only when memory is short
    }
    return isOnly;
}

bool ZInstanceCheckerLinux::effectiveUidFromStatus(const std::string& status, uint32_t* uid) {
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string::npos)
            end = status.size();
        if (status.compare(at, 4, "Uid:") == 0) {
            // "Uid:" real, effective, saved, file-system.
            std::string line = status.substr(at + 4, end - at - 4);
            const char* cursor = line.c_str();
            unsigned long values[2] = {0, 0};
            for (unsigned long& value : values) {
                char* next = nullptr;
                errno = 0;
                value = std::strtoul(cursor, &next, 10);
                if (next == cursor || errno != 0 || value > UINT32_MAX)
                    return false;
                cursor = next;
            }
            if (uid)
                *uid = static_cast<uint32_t>(values[1]);
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool ZInstanceCheckerLinux::sessionIdFromEnvironment(const std::string& environment, std::string* session) {
    static const char kName[] = "XDG_SESSION_ID=";
    const size_t nameLength = sizeof kName - 1;
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        if (end - at >= nameLength && environment.compare(at, nameLength, kName) == 0) {
            if (session)
                session->assign(environment, at + nameLength, end - at - nameLength);
            return true;
        }
        at = end + 1;
    }
    return false;
}

ZRef<ZString> ZInstanceCheckerLinux::moduleBaseName(int32_t pid) {
    int directory = openProcessDirectory("/proc", pid);
    if (directory < 0)
        return nullptr;
    std::string path;
    bool ok = readExecutableAt(directory, &path);
    close(directory);
    if (!ok)
        return nullptr;
    size_t slash = path.rfind('/');
    return ZString::stringWithUTF8String(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

ZRef<ZString> ZInstanceCheckerLinux::userName(uint32_t uid) {
    errno = 0;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        if (size < 0 && errno != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "cannot get user name length with error [%lu].", lastError());
            return nullptr;
        }
        size = 16384;  // no fixed limit: a generous first guess
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) {
            ZLog(kTag, nullptr, kZLogDebug, "cannot get user name with error [%lu].",
                 static_cast<uint32_t>(error != 0 ? error : ENOENT));
            return nullptr;
        }
        return ZString::stringWithUTF8String(found->pw_name);
    }
}
