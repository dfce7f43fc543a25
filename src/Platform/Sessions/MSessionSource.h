// MSessionSource: where the session stand-ins learn the computer's user
// sessions. Two implementations: ZSessionSourceLogind (logind's records,
// where logind runs) and ZSessionTable (a table the stand-in is given; tests
// fill one). ZWTSApiHelper asks the one it holds.
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

// Connect states (the values the sessions' state fields use).
enum : int32_t {
    kZSessionStateActive = 0,
    kZSessionStateConnected = 1,
    kZSessionStateConnectQuery = 2,
    kZSessionStateShadow = 3,
    kZSessionStateDisconnected = 4,
    kZSessionStateIdle = 5,
    kZSessionStateListen = 6,
    kZSessionStateReset = 7,
    kZSessionStateDown = 8,
    kZSessionStateInit = 9,
};

// Session protocols.
enum : int32_t {
    kZSessionProtocolConsole = 0,
    kZSessionProtocolCitrix = 1,
    kZSessionProtocolRDP = 2,
    kZSessionProtocolUnknown = 3,
};

// Lock states; kZSessionLockUnknown also stands for a query that failed.
enum : int32_t {
    kZSessionLocked = 0,
    kZSessionUnlocked = 1,
    kZSessionLockUnknown = 2,
};

// One session's facts.
struct ZSessionEntry {
    uint32_t sessionID = 0;
    std::string userName;                    // UTF-8; empty: nobody logged on
    std::string domainName;                  // empty: the local computer (".")
    int32_t state = kZSessionStateDisconnected;
    double logonTime = 0;                    // seconds since 1601-01-01 UTC
    int32_t protocol = kZSessionProtocolConsole;
    int32_t lockState = kZSessionLockUnknown;
    uid_t uid = 0;                           // the user's ids, when userName is set
    gid_t gid = 0;
    std::vector<gid_t> groups;               // empty: read from the user database
    std::string display;                     // the X display ("" none)
    std::string logindName;                  // logind's name of the session ("" none)
};

class MSessionSource : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The ids of every session, in the source's order: kZOK, or a failure
    // code when they cannot be listed.
    virtual ZResult enumerateSessions(std::vector<uint32_t>& sessionIDs) = 0;
    // One session's facts (the lock state may be left unknown: lockState
    // is the query for it):
    // kZOK, or kZErrNotFound when there is no such session.
    virtual ZResult sessionEntry(uint32_t sessionID, ZSessionEntry& entry) = 0;
    // The session attached to the physical console; kZErrNotFound for none.
    virtual ZResult activeConsoleSessionID(uint32_t& sessionID) = 0;
    // The session this process runs in; 0 (the services' session) when it
    // runs in none.
    virtual ZResult processSessionID(uint32_t& sessionID) = 0;
    // kZSessionLocked or kZSessionUnlocked; a failure code when the lock
    // state cannot be learnt.
    virtual ZResult lockState(uint32_t sessionID, int32_t& state) = 0;

protected:
    ~MSessionSource() override = default;
};
