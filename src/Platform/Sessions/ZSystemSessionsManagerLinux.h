// ZSystemSessionsManagerLinux: the session manager of this platform. It keeps
// the list of user sessions (the services' session 0 is never listed) from
// the WTS helper, refreshes it on every query that asks for fresh data and,
// while tracking, on a thread of its own every 0.5 s, and follows the
// console session. Changes are posted through the default notification
// center for delivery on the main thread (ZSystemSessionsManager.h).
//
// Registered as the implementation of "ZSystemSessionsManager" (priority 1);
// the process shares one instance. Log tag "SessionsManager".
//
// Any thread. One lock (re-entrant) serialises refreshes, queries, start and
// stop; notifications are posted after it is released, and stopTracking
// never waits for the thread while holding it. The lists handed out never
// change: a refresh that changes the list puts a new array in its place.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"

class ZMutableArray;
class ZSystemSessionLinux;
class ZThread;
class ZWTSApiHelper;

class ZSystemSessionsManagerLinux : public ZObject, public ZSystemSessionsManager {
    Z_DECLARE_CLASS();

public:
    // The registered creator: a manager over the shared WTS helper.
    static ZRef<ZObject> create();
    // A manager of its own over the helper (tests).
    static ZRef<ZSystemSessionsManagerLinux> managerWithHelper(ZRef<ZWTSApiHelper> helper);

    void* conformsTo(ZClassName name) override;

    // The pause between two refreshes of the tracking thread (0.5 s). Taken
    // by the next pause.
    void setTrackingInterval(double seconds);
    bool isTracking();

    // ZSystemSessionsManager.
    void startTracking() override;
    void stopTracking() override;
    ZResult reservedOperation() override;
    ZRef<ZSystemSession> sessionWithID(const ZString* sessionID) override;
    ZRef<ZSystemSession> currentSession() override;
    ZRef<ZArray> sessions() override;
    ZRef<ZArray> userSessions() override;
    ZRef<ZSystemSession> currentConsoleSession() override;
    bool platformQuery() override;

protected:
    ZSystemSessionsManagerLinux() = default;
    ~ZSystemSessionsManagerLinux() override;

private:
    // A notification found by a refresh, posted once the lock is released.
    struct Pending {
        const char* name;
        ZRef<ZObject> userInfo;
    };

    // One refresh of the list and the console session; the lock is held.
    void updateSessionsLocked(std::vector<Pending>& pending);
    ZRef<ZSystemSessionLinux> findConsoleSessionLocked();
    ZRef<ZSystemSessionLinux> sessionWithNumberLocked(uint32_t sessionID);
    static void post(std::vector<Pending>& pending);
    // The tracking thread's body.
    void track();

    std::recursive_mutex m_lock;  // guards every field below
    std::condition_variable_any m_wake;  // ends the tracking thread's pause on stop
    ZRef<ZWTSApiHelper> m_helper;
    ZRef<ZMutableArray> m_sessions;  // records in the helper's order; made by the first refresh
    ZRef<ZSystemSessionLinux> m_lastValidConsole;
    ZRef<ZThread> m_trackingThread;
    bool m_isStopRequested = false;
    double m_trackingInterval = 0.5;
};
