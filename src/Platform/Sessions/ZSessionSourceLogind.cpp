#include "Platform/Sessions/ZSessionSourceLogind.h"

#include <errno.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "Platform/Sessions/ZAccessToken.h"

Z_DEFINE_CLASS_NAME(ZSessionSourceLogind);

namespace {

constexpr const char* kTag = "SessionSourceLogind";
constexpr uint32_t kUnnumberedSessionBit = 0x80000000u;
constexpr double kSecondsFrom1601To1970 = 11644473600.0;
constexpr size_t kMaximumRecordBytes = 64 * 1024;

// A string sd-login handed out, freed with the holder.
struct OwnedText {
    char* text = nullptr;
    ~OwnedText() { std::free(text); }
    const char* get() const { return text ? text : ""; }
};

// The digits of text as a value in 1..0x7FFFFFFF; false otherwise.
bool parseSmallNumber(const char* text, uint32_t* value) {
    if (!text || !*text)
        return false;
    uint64_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n >= kUnnumberedSessionBit)
            return false;
    }
    if (n == 0)
        return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

bool isListedClass(const char* sessionClass) {
    return std::strcmp(sessionClass, "user") == 0 || std::strcmp(sessionClass, "greeter") == 0;
}

bool isGraphicalType(const char* type) {
    return std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0 || std::strcmp(type, "mir") == 0;
}

bool readRecord(const std::string& name, std::string* record) {
    std::string path = "/run/systemd/sessions/" + name;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0)
        return false;
    record->clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read(file, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || record->size() + static_cast<size_t>(n) > kMaximumRecordBytes)
            break;
        record->append(chunk, static_cast<size_t>(n));
    }
    close(file);
    return true;
}

// Whether logind lists the session here (see the class comment).
bool isListed(const char* name) {
    OwnedText sessionClass, state, seat, type;
    if (sd_session_get_class(name, &sessionClass.text) < 0 || !isListedClass(sessionClass.get()))
        return false;
    if (sd_session_get_state(name, &state.text) < 0 || std::strcmp(state.get(), "closing") == 0)
        return false;
    if (sd_session_get_seat(name, &seat.text) >= 0 && *seat.get())
        return true;
    return sd_session_get_type(name, &type.text) >= 0 && isGraphicalType(type.get());
}

}  // namespace

ZRef<ZSessionSourceLogind> ZSessionSourceLogind::create() {
    return ZRef<ZSessionSourceLogind>(new ZSessionSourceLogind);
}

bool ZSessionSourceLogind::isAvailable() { return sd_booted() > 0; }

bool ZSessionSourceLogind::sessionIDFromName(const char* name, uint32_t* sessionID) {
    if (!name || !sessionID)
        return false;
    uint32_t value = 0;
    if (name[0] == 'c') {
        if (!parseSmallNumber(name + 1, &value))
            return false;
        *sessionID = kUnnumberedSessionBit | value;
        return true;
    }
    if (!parseSmallNumber(name, &value))
        return false;
    *sessionID = value;
    return true;
}

std::string ZSessionSourceLogind::nameFromSessionID(uint32_t sessionID) {
    if (sessionID & kUnnumberedSessionBit)
        return "c" + std::to_string(sessionID & ~kUnnumberedSessionBit);
    return std::to_string(sessionID);
}

bool ZSessionSourceLogind::logonTimeFromRecord(const std::string& record, double* seconds) {
    static const char kKey[] = "REALTIME=";
    size_t at = 0;
    while (at < record.size()) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos)
            end = record.size();
        if (record.compare(at, sizeof kKey - 1, kKey) == 0) {
            std::string value = record.substr(at + sizeof kKey - 1, end - at - (sizeof kKey - 1));
            if (value.empty() || value.size() > 19)
                return false;
            uint64_t microseconds = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                microseconds = microseconds * 10 + static_cast<uint64_t>(c - '0');
            }
            if (seconds)
                *seconds = static_cast<double>(microseconds) / 1e6 + kSecondsFrom1601To1970;
            return true;
        }
        at = end + 1;
    }
    return false;
}

void* ZSessionSourceLogind::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSessionSourceLogind, ZObject, MSessionSource>(this, name);
}

ZResult ZSessionSourceLogind::enumerateSessions(std::vector<uint32_t>& sessionIDs) {
    char** names = nullptr;
    int count = sd_get_sessions(&names);
    if (count < 0)
        return ZResultFromErrno(-count);
    sessionIDs.clear();
    for (int i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (sessionIDFromName(names[i], &id) && isListed(names[i]))
            sessionIDs.push_back(id);
        std::free(names[i]);
    }
    std::free(names);
    return kZOK;
}

ZResult ZSessionSourceLogind::sessionEntry(uint32_t sessionID, ZSessionEntry& entry) {
    std::string name = nameFromSessionID(sessionID);
    OwnedText sessionClass, state, seat, display, service;
    uid_t uid = 0;
    int error = sd_session_get_uid(name.c_str(), &uid);
    if (error >= 0)
        error = sd_session_get_state(name.c_str(), &state.text);
    if (error >= 0)
        error = sd_session_get_class(name.c_str(), &sessionClass.text);
    if (error < 0)
        return error == -ENXIO || error == -ENOENT ? ZResult(kZErrNotFound) : ZResultFromErrno(-error);
    sd_session_get_seat(name.c_str(), &seat.text);
    sd_session_get_display(name.c_str(), &display.text);
    sd_session_get_service(name.c_str(), &service.text);

    ZSessionEntry facts;
    facts.sessionID = sessionID;
    facts.logindName = name;
    facts.display = display.get();
    if (std::strcmp(sessionClass.get(), "greeter") != 0) {
        facts.uid = uid;
        // An account the user database does not know keeps its number as
        // its name and no group: no token can be made for it.
        if (!ZLookupUID(uid, &facts.userName, &facts.gid, nullptr, nullptr)) {
            facts.userName = std::to_string(uid);
            facts.gid = static_cast<gid_t>(-1);
        }
    }
    facts.state = std::strcmp(state.get(), "active") == 0   ? kZSessionStateActive
                  : std::strcmp(state.get(), "online") == 0 ? kZSessionStateDisconnected
                                                            : kZSessionStateDown;
    if (*seat.get())
        facts.protocol = kZSessionProtocolConsole;
    else if (std::strcmp(service.get(), "xrdp-sesman") == 0)
        facts.protocol = kZSessionProtocolRDP;
    else
        facts.protocol = kZSessionProtocolUnknown;
    std::string record;
    if (readRecord(name, &record))
        logonTimeFromRecord(record, &facts.logonTime);
    entry = std::move(facts);
    return kZOK;
}

ZResult ZSessionSourceLogind::activeConsoleSessionID(uint32_t& sessionID) {
    OwnedText session;
    int error = sd_seat_get_active("seat0", &session.text, nullptr);
    if (error < 0)
        return kZErrNotFound;
    return sessionIDFromName(session.get(), &sessionID) ? ZResult(kZOK) : ZResult(kZErrNotFound);
}

ZResult ZSessionSourceLogind::processSessionID(uint32_t& sessionID) {
    OwnedText session;
    int error = sd_pid_get_session(0, &session.text);
    if (error == -ENODATA || error == -ENXIO) {
        // An agent the service started stays in the service's control group,
        // which names no session: the service names it in XDG_SESSION_ID,
        // and the name counts only for a session of this process's own user.
        const char* named = std::getenv("XDG_SESSION_ID");
        uid_t owner = 0;
        if (named && sessionIDFromName(named, &sessionID) && sd_session_get_uid(named, &owner) >= 0 &&
            owner == getuid())
            return kZOK;
        sessionID = 0;
        return kZOK;
    }
    if (error < 0)
        return ZResultFromErrno(-error);
    if (!sessionIDFromName(session.get(), &sessionID))
        return kZErrNotFound;
    return kZOK;
}

ZResult ZSessionSourceLogind::lockState(uint32_t sessionID, int32_t& state) {
    std::string name = nameFromSessionID(sessionID);
    sd_bus* bus = nullptr;
    int error = sd_bus_open_system(&bus);
    if (error < 0) {
        ZLog(kTag, this, kZLogDebug, "cannot reach the system bus (error [%u]).", static_cast<uint32_t>(-error));
        return ZResultFromErrno(-error);
    }
    char* path = nullptr;
    error = sd_bus_path_encode("/org/freedesktop/login1/session", name.c_str(), &path);
    int locked = 0;
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    if (error >= 0)
        error = sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path, "org.freedesktop.login1.Session",
                                            "LockedHint", &busError, 'b', &locked);
    sd_bus_error_free(&busError);
    std::free(path);
    sd_bus_flush_close_unref(bus);
    if (error < 0)
        return ZResultFromErrno(-error);
    state = locked ? kZSessionLocked : kZSessionUnlocked;
    return kZOK;
}
