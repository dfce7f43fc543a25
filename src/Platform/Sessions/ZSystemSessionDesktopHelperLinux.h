// ZSystemSessionDesktopHelperLinux: the desktop helper of this platform.
// Here a session shows one desktop, named "Default", and while the session
// is locked its input goes to the lock screen, named "Winlogon" (the names
// the rest of the system knows desktops by). The input desktop of this
// process's session is therefore read from its lock state; a process in no
// user session (session 0) has none. Threads reach the display through their
// own connections, so attaching a thread needs no system call: it succeeds
// whenever the desktop is known.
//
// Tracking runs a thread, "DesktopChangesListener", that reads the input
// desktop every 0.1 s and performs the observers after it changed from one
// known name to another.
//
// Registered as the implementation of "ZSystemSessionDesktopHelper"
// (priority 1); the agent shares one instance. Log tag "DesktopHelper".
// Any thread: the lock guards the count, the thread and the stored name;
// observers run on the tracking thread without it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"

class ZThread;
class ZWTSApiHelper;

extern const char kZDesktopNameDefault[];
extern const char kZDesktopNameLockScreen[];

class ZSystemSessionDesktopHelperLinux : public ZObject, public ZSystemSessionDesktopHelper {
    Z_DECLARE_CLASS();

public:
    // The registered creator: a helper over the shared WTS helper.
    static ZRef<ZObject> create();
    // A helper of its own over the WTS helper (tests).
    static ZRef<ZSystemSessionDesktopHelperLinux> helperWithWTSHelper(ZRef<ZWTSApiHelper> helper);

    void* conformsTo(ZClassName name) override;

    // The pause between two reads of the tracking thread (0.1 s).
    void setPollInterval(double seconds);
    bool isTracking();

    // ZSystemSessionDesktopHelper.
    void startTracking() override;
    void stopTracking() override;
    ZResult attachThreadToInputDesktop() override;
    ZResult attachThreadToDesktop(const ZString* desktopName) override;
    ZRef<ZString> currentInputDesktopName() override;
    void addObserver(ZRef<ZSelector> observer) override;
    void removeObserversForTarget(const MObject* target) override;

protected:
    ZSystemSessionDesktopHelperLinux() = default;
    ~ZSystemSessionDesktopHelperLinux() override;

private:
    void track();
    // Ends the thread whatever the count; the lock is not held.
    void endThread(ZRef<ZThread> thread);

    std::mutex m_lock;  // guards the fields below (not the observers)
    std::condition_variable m_wake;  // ends the tracking thread's pause on stop
    ZRef<ZWTSApiHelper> m_helper;
    int32_t m_trackingCount = 0;
    ZRef<ZThread> m_trackingThread;
    ZRef<ZString> m_inputDesktopName;
    double m_pollInterval = 0.1;
    ZCallbackList m_observers;  // its own lock
};
