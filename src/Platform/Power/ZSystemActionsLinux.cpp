#include "Platform/Power/ZSystemActionsLinux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Power/ZDesktopEntryExec.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Process/ZUserProcessPosix.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionSourceLogind.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(ZSystemActionsLinux);
Z_REGISTER_IMPLEMENTATION(ZSystemActionsLinux, ZSystemActions, &ZSystemActionsLinux::create, 1);

namespace {

constexpr const char* kTag = "SystemActions";
constexpr size_t kMaximumMountsBytes = 4 * 1024 * 1024;

// A mount point as /proc/self/mounts writes it: space, tab, newline and
// backslash as three-digit octal escapes.
std::string unescapeMountPoint(const std::string& field) {
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool isOctal = true;
            for (size_t j = 1; j <= 3; ++j) {
                char c = field[i + j];
                if (c < '0' || c > '7') {
                    isOctal = false;
                    break;
                }
                value = value * 8 + (c - '0');
            }
            if (isOctal && value > 0 && value < 256) {
                result += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

bool isFolder(const std::string& path) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string readMounts() {
    std::string text;
    int file = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char chunk[8192];
    for (;;) {
        ssize_t n = read(file, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaximumMountsBytes)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(file);
    return text;
}

// The XDG data folder of this process's account.
std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    std::string home;
    const char* environmentHome = std::getenv("HOME");
    if (environmentHome && environmentHome[0] == '/')
        home = environmentHome;
    else
        ZLookupUID(geteuid(), nullptr, nullptr, &home, nullptr);
    return home.empty() ? "" : home + "/.local/share";
}

const char* utf8Of(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

}  // namespace

ZRef<ZObject> ZSystemActionsLinux::create() { return ZRef<ZObject>(new ZSystemActionsLinux); }

ZResult ZSystemActionsLinux::enableShutdownPrivilege() { return kZOK; }

std::vector<ZTrashFolder> ZSystemActionsLinux::trashFolders(uid_t uid, const std::string& dataHomeFolder,
                                                            const std::string& mountsText) {
    std::vector<ZTrashFolder> folders;
    if (!dataHomeFolder.empty())
        folders.push_back(ZTrashFolder{dataHomeFolder, {"Trash"}, uid});
    std::string uidText = std::to_string(uid);
    size_t at = 0;
    while (at < mountsText.size()) {
        size_t end = mountsText.find('\n', at);
        if (end == std::string::npos)
            end = mountsText.size();
        std::string line = mountsText.substr(at, end - at);
        at = end + 1;
        // "device mountpoint type options dump pass"
        size_t first = line.find(' ');
        if (first == std::string::npos)
            continue;
        size_t second = line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        std::string mountPoint = unescapeMountPoint(line.substr(first + 1, second - first - 1));
        if (mountPoint.empty() || mountPoint[0] != '/')
            continue;
        std::string prefix = mountPoint == "/" ? "" : mountPoint;
        if (isFolder(prefix + "/.Trash-" + uidText))
            folders.push_back(ZTrashFolder{mountPoint, {".Trash-" + uidText}, uid});
        // The shared folder must be a real sticky folder, not a link.
        struct stat shared{};
        if (lstat((prefix + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
            (shared.st_mode & S_ISVTX) && isFolder(prefix + "/.Trash/" + uidText))
            folders.push_back(ZTrashFolder{mountPoint, {".Trash", uidText}, uid});
    }
    return folders;
}

std::vector<std::string> ZSystemActionsLinux::launchArguments(const std::string& programPath) {
    if (programPath.find('/') == std::string::npos)
        return {programPath};
    // A desktop entry starts its own program (none when it names none).
    const std::string entrySuffix = ".desktop";
    if (programPath.size() > entrySuffix.size() &&
        programPath.compare(programPath.size() - entrySuffix.size(), entrySuffix.size(), entrySuffix) == 0)
        return ZDesktopEntryExec::argumentsOfFile(programPath);
    struct stat info{};
    if (stat(programPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111))
        return {programPath};
    // A relative path that starts like an option is handed over as a path.
    if (programPath[0] == '-')
        return {"xdg-open", "./" + programPath};
    return {"xdg-open", programPath};
}

void* ZSystemActionsLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemActionsLinux, ZObject, ZSystemActions>(this, name);
}

ZResult ZSystemActionsLinux::sleep() {
    ZLog(kTag, this, kZLogInfo, "attempting to put compter to sleep state.");
    ZResult privilege = enableShutdownPrivilege();
    if (privilege.failed()) {
        ZLog(kTag, this, kZLogInfo, "cannot enable priviledge.");
        return privilege;
    }
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ZResult result = power ? power->suspend() : ZResult(kZErrFail);
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "attempt failed with error 0x%x.", static_cast<uint32_t>(-result.code()));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSystemActionsLinux::restart(bool safe) {
    ZLog(kTag, this, kZLogDebug, "attempting restart, safe %d.", safe ? 1 : 0);
    ZResult privilege = enableShutdownPrivilege();
    if (privilege.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot enable priviledge.");
        return privilege;
    }
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    return power && power->reboot(/*checkInhibitors=*/safe).ok() ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZSystemActionsLinux::shutdown(bool safe) {
    ZLog(kTag, this, kZLogInfo, "attempting shutdown, safe %d.", safe ? 1 : 0);
    ZResult privilege = enableShutdownPrivilege();
    if (privilege.failed()) {
        ZLog(kTag, this, kZLogInfo, "cannot enable priviledge.");
        return privilege;
    }
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    return power && power->powerOff(/*checkInhibitors=*/safe).ok() ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZSystemActionsLinux::logout() { return kZErrNotImplemented; }

ZResult ZSystemActionsLinux::emptyTrash() {
    ZLog(kTag, this, kZLogInfo, "attempting to empty the recycle bins (all of them for selected user).");
    std::vector<ZTrashFolder> folders = trashFolders(geteuid(), dataHome(), readMounts());
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ZResult result = power ? power->emptyTrash(folders) : ZResult(kZErrFail);
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "emptyTrash() failed with error 0x%x.", static_cast<uint32_t>(-result.code()));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSystemActionsLinux::launch(const ZString* programPath, const ZString* sessionID) {
    if (!programPath || !sessionID)
        return kZErrFail;
    ZLog(kTag, this, kZLogInfo, "attempting to launch %s for session %s.", utf8Of(programPath), utf8Of(sessionID));
    return launchAsSessionUser(programPath, sessionID);
}

ZResult ZSystemActionsLinux::launchAsSessionUser(const ZString* programPath, const ZString* sessionID) {
    if (!programPath || !sessionID || programPath->length() == 0)
        return kZErrFail;
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ZRef<ZSystemSession> session = manager ? manager->sessionWithID(sessionID) : nullptr;
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
    ZRef<ZAccessToken> sessionToken =
        session && helper ? helper->sessionUserToken(session.get(), /*useProcessToken=*/false) : nullptr;
    if (!sessionToken) {
        ZLog(kTag, this, kZLogWarn, "no current logged user.");
        return kZErrFail;
    }
    ZRef<ZAccessToken> token = helper->duplicateToken(sessionToken, /*closeSource=*/true, /*allAccess=*/true,
                                                      /*impersonation=*/false);
    if (!token) {
        ZLog(kTag, this, kZLogWarn, "cannot duplicate user token.");
        return kZErrFail;
    }

    std::string display;
    ZSessionEntry entry;
    if (token->hasSessionID() && helper->sessionEntry(token->sessionID(), entry).ok())
        display = entry.display;
    ZSpawnRequest request;
    ZResult environment = ZUserProcessPosix::userEnvironment(*token, display, request.environment);
    if (environment.failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to get environment variables for session (error [%lu]).",
             static_cast<uint32_t>(-environment.code()));
        request.environment = ZUserProcessPosix::minimalEnvironment(display);
    }
    request.arguments = launchArguments(utf8Of(programPath));
    request.token = token.get();

    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ZResult launched = power ? power->launch(request) : ZResult(kZErrFail);
    if (launched.failed()) {
        ZLog(kTag, this, kZLogWarn, "cannot launch process in session [%s] with error [%lu].", utf8Of(sessionID),
             static_cast<uint32_t>(-launched.code()));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSystemActionsLinux::lockWorkstation() {
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
    uint32_t ownSession = 0;
    if (!helper || helper->processSessionID(ownSession).failed() || ownSession == 0)
        return kZErrFail;
    ZSessionEntry entry;
    std::string name;
    if (helper->sessionEntry(ownSession, entry).ok() && !entry.logindName.empty())
        name = entry.logindName;
    else
        name = ZSessionSourceLogind::nameFromSessionID(ownSession);
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    return power && power->lockSession(name).ok() ? ZResult(kZOK) : ZResult(kZErrFail);
}
