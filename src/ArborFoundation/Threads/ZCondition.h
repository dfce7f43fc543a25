// ZCondition: one thread waits until another signals. A signal is kept until
// a wait has seen it, so a signal given before the waiter arrives is not lost:
// the next wait returns at once. Waiters should still check their own state
// after waking, as with any condition.
//
// It is meant for one waiter at a time. A second thread that waits while one
// is already waiting writes "nttttt" to standard output and waits as well;
// one signal wakes both.
//
// Any thread.
#pragma once

#include <memory>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMutex;

class ZCondition : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new condition, not signalled; null when memory is short.
    static ZRef<ZCondition> create();

    void* conformsTo(ZClassName name) override;

    // The caller holds the lock exactly once. The wait releases it, waits for
    // a signal for up to the time-out (seconds, truncated to milliseconds; a
    // negative number waits without limit) and takes the lock again before
    // returning, whatever the outcome. kZOK when signalled, kZErrTimeout when
    // the time ran out, kZErrFail for a time-out that is not a number (the
    // lock is then never released). The signal is used up once every thread
    // that saw it has left the wait.
    ZResult wait(std::recursive_mutex& lock, double seconds);
    // The same with a ZMutex's lock.
    ZResult waitWithMutex(ZMutex& mutex, double seconds);
    // Wakes the waiters, or the next wait when nobody waits yet.
    void signal();

protected:
    ZCondition();
    ~ZCondition() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
