// ZAppNapLogind: keep-awake activities as one logind inhibitor. From the
// first open activity to the last, a thread ("ZAppNap") holds a "sleep:idle"
// block inhibitor taken over the system D-Bus; closing the inhibitor's file
// descriptor, when the last activity ends, lets the computer sleep again.
//
// When the inhibitor cannot be taken (no bus, no logind, refused) the thread
// logs it and ends; the activities stay counted and nothing is retried until
// the count has returned to 0 and a new first activity opens.
//
// Registered as the implementation of "ZAppNap". Any thread; the lock guards
// the count, the thread and the inhibitor state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Service/Host/ZAppNap.h"

class ZThread;

class ZAppNapLogind : public ZAppNap {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    void beginActivity(const ZString* reason) override;
    void endActivity() override;

    // The number of open activities.
    uint64_t activityCount() const;
    // Waits up to the seconds until the inhibitor is held (isHeld) or not;
    // true when that state was reached.
    bool waitUntilInhibitorHeld(bool isHeld, double seconds) const;

protected:
    ZAppNapLogind() = default;
    ~ZAppNapLogind() override;

private:
    // Ends the keep-awake thread and waits for it; the lock is held on entry
    // and on return, released while waiting.
    void stopThreadLocked(std::unique_lock<std::mutex>& guard);
    // The keep-awake thread's body.
    void threadMain();

    mutable std::mutex m_lock;              // guards everything below
    mutable std::condition_variable m_wake; // signalled on stop and on inhibitor changes
    uint64_t m_activityCount = 0;
    ZRef<ZThread> m_thread;                 // the keep-awake thread, or none
    bool m_isStopping = false;              // the thread is asked to end
    bool m_isInhibitorHeld = false;
};
