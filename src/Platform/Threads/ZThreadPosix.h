// ZThreadPosix: ZThread over POSIX threads, registered as the implementation
// of "ZThread" (ZThread::threadWithName makes one).
//
// Joining waits for the body to return. A join that has waited for the join
// report delay (10 s) prints "Thread failed to terminate %x (%s)" (the
// system thread id and the name) once and goes on waiting. A thread cannot
// join itself: join answers kZErrInvalidArguments there. The last release may
// happen on the thread itself; the system thread is then detached instead of
// joined.
//
// Any thread. m_joinLock guards the body and the start state; the exit state
// has its own lock in Native.
#pragma once

#include <memory>
#include <mutex>

#include "ArborFoundation/Runtime/ZThread.h"

class ZThreadPosix final : public ZThread {
    Z_DECLARE_CLASS();

public:
    // A new thread object, not started (as ZThread::threadWithName, without
    // the registry).
    static ZResult threadWithName(ZRef<ZThread>& out, const char* name, bool registered);
    // The registry's creator: an unnamed, unregistered thread object.
    static ZRef<ZObject> create();

    // How long a join waits before it reports the thread; answers the delay
    // it replaces. For tests; 10 s otherwise.
    static double setJoinReportDelay(double seconds);

    void* conformsTo(ZClassName name) override;

    ZRef<ZSelector> selector() override;
    void setSelector(ZRef<ZSelector> selector) override;
    ZResult start() override;
    ZResult join() override;

protected:
    ZThreadPosix();
    ~ZThreadPosix() override;

    void configure(const char* name, bool registered) override;

private:
    struct Native;
    struct StartContext;
    static void* startRoutine(void* context);
    // The new thread's work, from taking over the thread to signalling its
    // end.
    void run(StartContext& context);
    // Waits until the body's thread has signalled its end, reporting once
    // when that takes longer than the report delay.
    void waitForExit();

    std::recursive_mutex m_joinLock;   // guards m_body, m_isStarted, m_isRegistered, m_native's handle
    ZRef<ZSelector> m_body;            // the body for the next start
    bool m_isStarted = false;
    bool m_isRegistered = false;       // fixed before start
    std::unique_ptr<Native> m_native;  // the system thread and its end
};
