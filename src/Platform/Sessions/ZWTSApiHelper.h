// ZWTSApiHelper: the one place the rest of the system asks about a user
// session (user, domain, connect state, logon time, lock state, protocol)
// and gets a token for launching programs in one. Registered under its class
// name; callers use the process-wide instance (sharedInstance).
//
// It answers from a session source (MSessionSource.h): logind where the
// system was booted with systemd, otherwise the running user's display
// (ZSessionTable::tableForRunningUser). Tests give it a table of their own
// with setSessionSource.
//
// Session ids are unsigned 32-bit numbers. Queries answer kZOK or -1 (kZErrFail)
// and log their failures (debug) under "WTSApiHelper" with the system's error
// number. Tokens are ZAccessToken objects; "none" is null.
//
// Any thread: the source is the only state, guarded by its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "Platform/Sessions/MSessionSource.h"

class ZAccessToken;
class ZString;
class ZSystemSession;

class ZWTSApiHelper : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registered creator: a helper over the system's source.
    static ZRef<ZObject> create();
    static ZRef<ZWTSApiHelper> sharedInstance();
    // A helper of its own over the source (tests).
    static ZRef<ZWTSApiHelper> helperWithSource(ZRef<MSessionSource> source);
    // The source a new helper answers from on this computer.
    static ZRef<MSessionSource> systemSessionSource();

    void* conformsTo(ZClassName name) override;

    ZRef<MSessionSource> sessionSource();
    void setSessionSource(ZRef<MSessionSource> source);

    // The ids of every session; kZOK or the source's failure code.
    ZResult enumerateSessions(std::vector<uint32_t>& sessionIDs);
    // The session attached to the physical console; -1 without a log when
    // there is none.
    ZResult activeConsoleSessionID(uint32_t& sessionID);
    // The session this process runs in (0: none, the services' session).
    ZResult processSessionID(uint32_t& sessionID);
    // The user name ("" when nobody is logged on).
    ZResult sessionUserName(uint32_t sessionID, ZRef<ZString>& userName);
    // The domain ("." for a local account).
    ZResult sessionDomainName(uint32_t sessionID, ZRef<ZString>& domainName);
    ZResult sessionState(uint32_t sessionID, int32_t& state);
    // The logon time in seconds since 1601-01-01 UTC.
    ZResult sessionInformation(uint32_t sessionID, double& logonTime);
    // The lock state: kZSessionLocked or kZSessionUnlocked.
    ZResult sessionInformationEx(uint32_t sessionID, int32_t& lockState);
    // 0 console, 1 citrix, 2 rdp, 3 unknown.
    ZResult sessionProtocol(uint32_t sessionID, int32_t& protocol);
    // Every fact of the session (its display, its logind name), for
    // launching programs in it.
    ZResult sessionEntry(uint32_t sessionID, ZSessionEntry& entry);

    // The token of the session's logged-on user (placed in that session), or
    // with useProcessToken this process's own identity placed there. Null for
    // no session, a session without a user, or another user's session asked
    // for by a process that is not root (only root may act as another user).
    ZRef<ZAccessToken> sessionUserToken(ZSystemSession* session, bool useProcessToken);
    // This process's identity placed in the session.
    ZRef<ZAccessToken> processTokenForSession(uint32_t sessionID);
    // A new token of the kind asked for; null for a null source. With
    // closeSource the caller's reference to the source is dropped either way.
    // (Every token here has all access: allAccess changes nothing.)
    ZRef<ZAccessToken> duplicateToken(ZRef<ZAccessToken>& token, bool closeSource, bool allAccess,
                                      bool impersonation);
    // Marks the token for UI access; -1 for a null token.
    ZResult enableUIAccess(ZAccessToken* token);

protected:
    ZWTSApiHelper() = default;
    ~ZWTSApiHelper() override = default;

private:
    std::mutex m_sourceLock;          // guards m_source
    ZRef<MSessionSource> m_source;
};
