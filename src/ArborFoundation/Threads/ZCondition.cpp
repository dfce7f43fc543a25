#include "ArborFoundation/Threads/ZCondition.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <new>

#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZCondition);

struct ZCondition::State {
    std::mutex lock;                  // guards isSignalled, waiterCount
    std::condition_variable changed;  // notified by signal
    bool isSignalled = false;         // set by signal, cleared when used up
    int waiterCount = 0;              // threads inside wait
};

ZCondition::ZCondition() : m_state(std::make_unique<State>()) {}

ZCondition::~ZCondition() = default;

ZRef<ZCondition> ZCondition::create() { return ZRef<ZCondition>(new ZCondition); }

void* ZCondition::conformsTo(ZClassName name) { return ZConformsToChain<ZCondition, ZObject>(this, name); }

ZResult ZCondition::wait(std::recursive_mutex& lock, double seconds) {
    int64_t milliseconds = 0;
    if (!ZTimeoutMilliseconds(seconds, milliseconds))
        return kZErrFail;

    State& state = *m_state;
    std::unique_lock<std::mutex> guard(state.lock);
    if (state.waiterCount > 0) {
        std::fputs("nttttt", stdout);
        std::fflush(stdout);
    }
    ++state.waiterCount;
    // The state lock is taken before the caller's lock is given up, and the
    // flag is read under it, so a signal cannot slip between the two.
    lock.unlock();
    auto isSignalled = [&state] { return state.isSignalled; };
    bool signalled = true;
    if (milliseconds == kZNoTimeLimit)
        state.changed.wait(guard, isSignalled);
    else
        signalled = state.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), isSignalled);
    --state.waiterCount;
    if (signalled && state.waiterCount == 0)
        state.isSignalled = false;
    // The caller's lock is taken only after the state lock is left: signal
    // may be called with the caller's lock held.
    guard.unlock();
    lock.lock();
    return signalled ? kZOK : kZErrTimeout;
}

ZResult ZCondition::waitWithMutex(ZMutex& mutex, double seconds) { return wait(mutex.nativeLock(), seconds); }

void ZCondition::signal() {
    State& state = *m_state;
    std::lock_guard<std::mutex> guard(state.lock);
    state.isSignalled = true;
    state.changed.notify_all();
}
