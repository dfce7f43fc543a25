// ZSessionSourceLogind: the session source of a computer where logind runs
// (sd-login for the records, logind's LockedHint over D-Bus for the lock
// state).
//
// Which logind sessions are listed: those of class "user" or "greeter" that
// are not closing and have a seat or a graphical display (x11, wayland,
// mir): the sessions a desktop can be shown in. Text-only remote logins are
// not sessions in this sense. A "greeter" session is the logon screen: it has
// no user.
//
// Ids: logind names sessions by text; numeric names ("3", the audit session
// id) keep their number, and names "c<n>" (made when audit is off) become
// 0x80000000 + n. Other names cannot be expressed and are left out.
//
// The console session is the active session of "seat0". A process outside
// any session is in session 0, the services' session. Facts: state "active"
// is active, "online" (logged on, not in the foreground) disconnected; the
// protocol is console for a session on a seat, rdp for one started by
// xrdp-sesman, unknown otherwise; the logon time comes from logind's
// session record.
//
// Any thread; it keeps no state.
#pragma once

#include <string>

#include "Platform/Sessions/MSessionSource.h"

class ZSessionSourceLogind : public ZObject, public MSessionSource {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZSessionSourceLogind> create();
    // True when the system was booted with systemd, so logind can run.
    static bool isAvailable();

    // The id of a logind session name; false for a name without one.
    static bool sessionIDFromName(const char* name, uint32_t* sessionID);
    // The logind name of an id.
    static std::string nameFromSessionID(uint32_t sessionID);
    // The REALTIME= value (microseconds since 1970) of a logind session
    // record as seconds since 1601-01-01; false without a valid one.
    static bool logonTimeFromRecord(const std::string& record, double* seconds);

    void* conformsTo(ZClassName name) override;

    ZResult enumerateSessions(std::vector<uint32_t>& sessionIDs) override;
    ZResult sessionEntry(uint32_t sessionID, ZSessionEntry& entry) override;
    ZResult activeConsoleSessionID(uint32_t& sessionID) override;
    ZResult processSessionID(uint32_t& sessionID) override;
    ZResult lockState(uint32_t sessionID, int32_t& state) override;

protected:
    ZSessionSourceLogind() = default;
    ~ZSessionSourceLogind() override = default;
};
