// ZSystemSessionsManager: the up-to-date list of the computer's user sessions
// and which one is attached to the physical console. The platform's manager
// registers as its implementation; users share the process-wide instance
// (sharedManager).
//
// Changes are told through the default notification center, always delivered
// later on the main thread:
//   kZSystemSessionsChangedNotification: a refresh changed the list, or the
//     sessions could not be enumerated (no object, no user info);
//   kZConsoleSessionChangedNotification: the console moved to another
//     session; user info kZConsoleSessionCurrent (the new console session)
//     and kZConsoleSessionLastValid (the one before).
//
// Sessions are named by the decimal text of their id.
//
// Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;
class ZSystemSession;

extern const char kZSystemSessionsChangedNotification[];
extern const char kZConsoleSessionChangedNotification[];
extern const char kZConsoleSessionCurrent[];
extern const char kZConsoleSessionLastValid[];

class ZSystemSessionsManager : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The process-wide manager of the registered implementation, or null.
    static ZRef<ZSystemSessionsManager> sharedManager();

    // Refreshes once and keeps refreshing on a thread of its own until
    // stopTracking. A second start while tracking does nothing.
    virtual void startTracking() = 0;
    // Stops the thread and waits for it; without one it only logs.
    virtual void stopTracking() = 0;
    // Does nothing; kZErrNotImplemented.
    virtual ZResult reservedOperation() = 0;
    // Refreshes, then the session whose id text equals sessionID, or null.
    virtual ZRef<ZSystemSession> sessionWithID(const ZString* sessionID) = 0;
    // The session this process runs in (refreshed), or null.
    virtual ZRef<ZSystemSession> currentSession() = 0;
    // The list as it stands, without a refresh: the manager's own array, not
    // a copy (a refresh that finds changes puts a new one in its place).
    virtual ZRef<ZArray> sessions() = 0;
    // Refreshes, then a new array of the sessions with a logged-on user.
    virtual ZRef<ZArray> userSessions() = 0;
    // Refreshes, then the last console session found (which may no longer be
    // attached when no console session can be found now), or null.
    virtual ZRef<ZSystemSession> currentConsoleSession() = 0;
    // Always false on this platform.
    virtual bool platformQuery() = 0;

protected:
    ~ZSystemSessionsManager() override = default;
};
