#include "Platform/Power/ZPowerLogind.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Process/ZUserProcessPosix.h"
#include "Platform/Sessions/ZAccessToken.h"

Z_DEFINE_CLASS_NAME(ZPowerLogind);

namespace {

constexpr const char* kTag = "PowerLogind";
// Trash trees deeper than this are not walked (a recursion bound, far beyond
// what a file manager makes).
constexpr int kMaximumTrashDepth = 256;

std::atomic<bool> s_isDryRun{false};

struct Recorder {
    std::mutex lock;  // guards requests
    ZRef<ZMutableArray> requests;
};

Recorder& recorder() {
    static Recorder* s_recorder = new Recorder;  // lives until the process ends
    return *s_recorder;
}

void record(ZDictionary* request) {
    if (!request)
        return;
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.requests)
        r.requests = ZMutableArray::array();
    if (r.requests)
        (void)r.requests->addObject(request);  // a record of the dry run; fails only when memory is short
}

ZRef<ZString> text(const std::string& value) { return ZString::stringWithUTF8String(value.c_str()); }

ZRef<ZArray> stringArray(const std::vector<std::string>& values) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    if (!array)
        return nullptr;
    for (const std::string& value : values) {
        if (ZRef<ZString> item = text(value))
            (void)array->addObject(item.get());  // fails only when memory is short
    }
    return ZRef<ZArray>(array.get());
}

ZRef<ZMutableDictionary> requestNamed(const char* action) {
    ZRef<ZMutableDictionary> request = ZMutableDictionary::dictionary();
    if (request)
        // Fails only when memory is short.
        (void)request->setObjectForKey(ZString::constant(action).get(), ZString::constant("action").get());
    return request;
}

// One call of a logind manager method with one argument of the signature.
template <typename Argument>
ZResult callManager(const char* method, const char* signature, Argument argument) {
    sd_bus* bus = nullptr;
    int error = sd_bus_open_system(&bus);
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    if (error >= 0)
        error = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", method, &busError, nullptr, signature, argument);
    if (error < 0)
        ZLog(kTag, nullptr, kZLogWarn, "%s failed: %s (error [%u]).", method,
             busError.message ? busError.message : "cannot reach logind", static_cast<uint32_t>(-error));
    sd_bus_error_free(&busError);
    sd_bus_flush_close_unref(bus);
    return error < 0 ? ZResult(kZErrFail) : ZResult(kZOK);
}

ZResult powerRequest(const char* method, uint64_t flags) {
    if (s_isDryRun.load()) {
        ZRef<ZMutableDictionary> request = requestNamed(method);
        if (request) {
            (void)request->setObjectForKey(ZNumber::numberWithUnsignedLongLong(flags).get(),
                                           ZString::constant("flags").get());  // fails only when memory is short
            record(request.get());
        }
        return kZOK;
    }
    return callManager(method, "t", flags);
}

// A logind request about one session, by its name.
ZResult sessionRequest(const char* method, const std::string& sessionName) {
    if (sessionName.empty())
        return kZErrInvalidArguments;
    if (s_isDryRun.load()) {
        ZRef<ZMutableDictionary> request = requestNamed(method);
        if (request) {
            // A record of the dry run; fails only when memory is short.
            (void)request->setObjectForKey(text(sessionName).get(), ZString::constant("session").get());
            record(request.get());
        }
        return kZOK;
    }
    return callManager(method, "s", sessionName.c_str());
}

// Removes everything inside the open folder, following no link. False when
// something stayed.
bool removeContents(int folder, int depth) {
    if (depth > kMaximumTrashDepth)
        return false;
    int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return false;
    DIR* directory = fdopendir(listing);
    if (!directory) {
        close(listing);
        return false;
    }
    bool isComplete = true;
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    closedir(directory);
    for (const std::string& name : names) {
        struct stat info{};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            isComplete = isComplete && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                isComplete = false;
                continue;
            }
            // Let the owner's read-only folders be emptied too.
            fchmod(child, info.st_mode | S_IRWXU);
            bool isEmpty = removeContents(child, depth + 1);
            close(child);
            if (!isEmpty || unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
                isComplete = false;
        } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            isComplete = false;
        }
    }
    return isComplete;
}

}  // namespace

std::string ZTrashFolder::path() const {
    std::string result = base;
    for (const std::string& component : components) {
        if (result.empty() || result.back() != '/')
            result += "/";
        result += component;
    }
    return result;
}

ZRef<ZPowerLogind> ZPowerLogind::create() { return ZRef<ZPowerLogind>(new ZPowerLogind); }

void ZPowerLogind::setDryRun(bool isDryRun) { s_isDryRun.store(isDryRun); }

bool ZPowerLogind::isDryRun() { return s_isDryRun.load(); }

ZRef<ZArray> ZPowerLogind::recordedRequests() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.requests ? ZArray::arrayWithArray(r.requests.get()) : ZArray::array();
}

void ZPowerLogind::clearRecordedRequests() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.lock);
    r.requests = nullptr;
}

void* ZPowerLogind::conformsTo(ZClassName name) { return ZConformsToChain<ZPowerLogind, ZObject>(this, name); }

ZResult ZPowerLogind::suspend() { return powerRequest("SuspendWithFlags", 0); }

ZResult ZPowerLogind::reboot(bool checkInhibitors) {
    return powerRequest("RebootWithFlags", checkInhibitors ? kZLogindRootCheckInhibitors : 0);
}

ZResult ZPowerLogind::powerOff(bool checkInhibitors) {
    return powerRequest("PowerOffWithFlags", checkInhibitors ? kZLogindRootCheckInhibitors : 0);
}

ZResult ZPowerLogind::lockSession(const std::string& sessionName) { return sessionRequest("LockSession", sessionName); }

ZResult ZPowerLogind::terminateSession(const std::string& sessionName) {
    return sessionRequest("TerminateSession", sessionName);
}

ZResult ZPowerLogind::emptyTrash(const std::vector<ZTrashFolder>& folders) {
    if (s_isDryRun.load()) {
        ZRef<ZMutableDictionary> request = requestNamed("emptyTrash");
        if (request) {
            std::vector<std::string> paths;
            for (const ZTrashFolder& folder : folders)
                paths.push_back(folder.path());
            // A record of the dry run; fails only when memory is short.
            (void)request->setObjectForKey(stringArray(paths).get(), ZString::constant("folders").get());
            record(request.get());
        }
        return kZOK;
    }
    ZResult result = kZOK;
    for (const ZTrashFolder& folder : folders) {
        if (emptyTrashFolder(folder).failed())
            result = kZErrFail;
    }
    return result;
}

ZResult ZPowerLogind::launch(const ZSpawnRequest& request) {
    if (s_isDryRun.load()) {
        ZRef<ZMutableDictionary> entry = requestNamed("launch");
        if (entry) {
            // A record of the dry run; fails only when memory is short.
            (void)entry->setObjectForKey(stringArray(request.arguments).get(), ZString::constant("arguments").get());
            // A record of the dry run; fails only when memory is short.
            (void)entry->setObjectForKey(stringArray(request.environment).get(),
                                         ZString::constant("environment").get());
            uid_t uid = request.token ? request.token->uid() : geteuid();
            gid_t gid = request.token ? request.token->gid() : getegid();
            // A record of the dry run; fails only when memory is short.
            (void)entry->setObjectForKey(ZNumber::numberWithUnsignedInt(uid).get(), ZString::constant("uid").get());
            // A record of the dry run; fails only when memory is short.
            (void)entry->setObjectForKey(ZNumber::numberWithUnsignedInt(gid).get(), ZString::constant("gid").get());
            record(entry.get());
        }
        return kZOK;
    }
    return ZUserProcessPosix::spawnDetached(request);
}

ZResult ZPowerLogind::emptyTrashFolder(const ZTrashFolder& folder) {
    if (folder.base.empty() || folder.components.empty())
        return kZErrInvalidArguments;
    int current = open(folder.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return errno == ENOENT ? ZResult(kZOK) : ZResultFromLastError();
    for (const std::string& component : folder.components) {
        if (component.empty() || component == "." || component == ".." ||
            component.find('/') != std::string::npos) {
            close(current);
            return kZErrInvalidArguments;
        }
        int next = openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(current);
        if (next < 0)
            return error == ENOENT ? ZResult(kZOK) : ZResultFromErrno(error);
        current = next;
    }
    struct stat info{};
    if (fstat(current, &info) != 0 || info.st_uid != folder.owner) {
        ZLog(kTag, nullptr, kZLogWarn, "trash folder %s is not the user's own; left alone.", folder.path().c_str());
        close(current);
        return kZErrNoPermission;
    }
    bool isComplete = true;
    for (const char* part : {"files", "info", "expunged"}) {
        int child = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno != ENOENT)
                isComplete = false;
            continue;
        }
        if (!removeContents(child, 0))
            isComplete = false;
        close(child);
    }
    if (unlinkat(current, "directorysizes", 0) != 0 && errno != ENOENT)
        isComplete = false;
    close(current);
    return isComplete ? ZResult(kZOK) : ZResult(kZErrFail);
}
